// This process's side of the post quota and the window table in its own
// page: each thread that owns a window gets a slot, whose counts say how
// many posts wait for it wherever they are (in a poster's channel or in the
// thread's queue), and each window's entry names its slot.
#pragma once

#include <stdint.h>

namespace w32u {

struct ThreadQueue;

// A window of `owner` now lives under `handle`: its entry goes into the
// table (a slot is given to the thread on its first window), `owned` when it
// is a top-level window with an owner window. Called on the owning thread,
// before the window can be reached from other processes.
void tableWindowPublished(uint32_t handle, const ThreadQueue *owner, bool owned);

// The window's owner was destroyed while it lives on.
void tableWindowOwnerGone(uint32_t handle);

// The window is gone: posts to it fail from now on.
void tableWindowGone(uint32_t handle);

// Whether the table holds a window of this process at handle slot `low`.
bool tableHoldsSlot(uint32_t low);

// The thread of q has ended: its slot is free again once its counts are
// settled (its queue was emptied, which released them).
void releaseThreadSlot(const ThreadQueue *q);

// A post to `target` taken from a poster's channel was charged to `charged`
// and went to the queue of `owner` (null: its window or thread was gone, and
// it was dropped): the counts follow it.
void settleChannelPost(uint32_t charged, uint32_t target, const ThreadQueue *owner);

// Forgets every slot (the process left the station; its pages are gone).
void resetThreadSlots();

} // namespace w32u
