// What the cross-process side may ask of the window and message core: hand
// it a message from another process, and wake its threads for them. These
// are called on the receiving path only (the receiving thread's server and
// the post pump's drain); what the cross-process side must know of the
// core's windows and queues, the core tells it through transport.h. The
// core implements these; the cross-process side calls the core through
// nothing else.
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

} // namespace w32u
