// A posting thread's channels to other processes: one per receiving
// process, opened at the first post to it and kept (a bounded number per
// thread, the least recently used closed first; the receiver then takes
// what it holds).
#pragma once

#include "post_channel.h"

#include <string>

namespace w32u {

// This thread's live channel to process pid of the station: a channel whose
// receiver hung up (it ended, left the station, or dropped it) is replaced
// by a new one once. Null when the process takes no channel: it is gone, or
// its post socket is full or not of this layer. Never blocks.
PostChannel *channelTo(const std::string &station, int pid);

// Rings the receiver's bell on this thread's channel to pid (it asked for
// one). A full socket has rung already.
void ringBell(int pid);

// Closes this thread's channel to pid (its receiver gave it up).
void dropChannel(int pid);

// Whether every post this thread made to pid is in a channel the receiver
// has taken in (or it made none): a send then needs no look for new posters
// for its posts to be queued first.
bool postsTakenInBy(int pid);

} // namespace w32u
