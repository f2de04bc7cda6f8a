// Other processes' status pages, read without asking the process. Whether
// a peer appears hung (peerHung) is part of transport.h.
#pragma once

#include <string>

namespace w32u {

struct PostRing;

// Another process's post ring, null when it has none (dead, or not a
// process of this layer). queueFull: its receiving thread's queue is at the
// quota. startTime is the owner's as its window entry gives it, so that a
// process that took a dead owner's pid is not posted to (0: not recorded).
// Never blocks. What it saw of the process is trusted for 10 ms.
PostRing *peerPostRing(const std::string &station, int pid, unsigned long long startTime,
                       bool &queueFull);

// Whether another process is running a window procedure on its receiving
// thread and is not stopped: it takes new connections once the procedure
// returns, however long that takes. Never blocks.
bool peerServesLater(int pid);

} // namespace w32u
