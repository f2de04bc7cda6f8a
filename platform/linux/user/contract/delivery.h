// What the cross-process side may ask of the window and message core: hand
// it a message from another process, wake its threads, and learn the few
// facts about this process's windows and queues that joining the station
// and serving on the receiving thread need. The core implements these; the
// cross-process side calls the core through nothing else (transport.h is
// the contract the other way).
//
// Common promises:
// - None of these waits for another process; only deliverSent waits, and
//   only for a thread of this one.
// - None is called with the core's lock (layer().mu) held; those that need
//   it take it briefly themselves.
#pragma once

#include "handles.h"
#include "outcomes.h"

#include <windows.h>

#include <memory>

namespace w32u {

struct ThreadQueue;

// Runs a message that another process sent to a window of this process, on
// the receiving thread: at once when the thread owns the window, else
// through the owner thread's queue, waiting as long as that thread takes
// (other processes' sends to this thread are served meanwhile). Outcome Done
// or NoWindow (no such window, or its thread ended first).
LRESULT deliverSent(uint32_t target, UINT msg, WPARAM wParam, LPARAM lParam, SendOutcome &outcome);

// Queues a message that another process posted to a window of this process.
// Never blocks; QueueFull (nothing queued) when the owner's queue is at its
// quota.
PostOutcome deliverPosted(uint32_t target, UINT msg, WPARAM wParam, LPARAM lParam);

// Queues a post that another process left in its post channel, stamped with
// the poster's MSG.time. Never blocks, and never refuses for the quota: the
// poster was charged for it already. Posted, with `owner` the queue it went
// to; NoWindow when the window or its thread is gone.
PostOutcome deliverRingPost(uint32_t target, UINT msg, WPARAM wParam, LPARAM lParam, DWORD time,
                            const ThreadQueue *&owner);

// Wakes the threads whose queues deliverRingPost filled: once per drain of
// the channels rather than once per post.
void wakeForRingPosts();

// The queue of a live thread that owns a window of this process, or null:
// the heir of the receiving role when the receiving thread ends. Never
// blocks.
std::shared_ptr<ThreadQueue> queueWithWindows();

// Whether the process has any window: while it has, it stays in its
// station whatever the environment says. Never blocks.
bool processHasWindows();

// The descriptors of a thread's queue that the receiving thread's server
// joins. It may add its own descriptors to sendEp (the thread's waits then
// wake for them) and remove them again; sendFd and newPostFd it only
// watches. Never blocks.
struct QueueWaitSet {
    int sendEp = -1;    // readable while a sent message or reply waits
    int sendFd = -1;    // the queue's own part of sendEp
    int newPostFd = -1; // counts posts; read to reset
};
QueueWaitSet waitSetOf(const ThreadQueue &q);

} // namespace w32u
