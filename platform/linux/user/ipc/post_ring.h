// Posts to this process from others: a ring in shared memory that the
// posters append to and this process drains into its threads' queues.
//
// Why a ring and not the connections: a post must be in the receiver's hands
// when PostMessageA returns, even if the poster exits at once and the
// receiver is busy for seconds. A socket takes only a few hundred small
// frames before it is full, so whatever a poster kept in its own memory
// would die with it. The ring lives in the receiver's lock file, after the
// status page (the same 0600 file, opened without following links), holds a
// queue's quota of posts, and every thread of every poster appends under one
// lock: posts keep the order in which their calls returned.
//
// The receiver trusts nothing in it but its own copy of where it has read
// up to: a counter that a careless peer overwrote makes it diagnose and
// start afresh, never loop or read out of bounds.
#pragma once

#include "handles.h"

#include <windows.h>

#include <atomic>
#include <stddef.h>
#include <stdint.h>

namespace w32u {

struct PostSlot {
    uint32_t target; // the handle as the poster gave it
    uint32_t msg;
    uint64_t wParam;
    uint64_t lParam;
    uint32_t time; // MSG.time at the post
    uint32_t senderPid;
};

struct PostRing {
    uint32_t magic;
    uint32_t capacity;
    // The receiver's doorbell: an abstract datagram socket's name.
    uint32_t bellLength;
    char bellName[28];
    // Posters' lock: 0 or the thread id of the holder.
    std::atomic<uint32_t> lockOwner;
    std::atomic<uint32_t> lockWaiters;
    // Set by the receiver when it has looked at the ring and wants a ring on
    // its bell for the next post; the poster that clears it rings.
    std::atomic<uint32_t> bellArmed;
    uint32_t reserved;
    alignas(64) std::atomic<uint64_t> tail; // posts committed (one store after the slot)
    alignas(64) std::atomic<uint64_t> head; // posts the receiver has taken
    PostSlot slots[kPostQuota];
};
constexpr uint32_t kRingMagic = 0x52505357; // "WSPR"

// Where the ring sits in the lock file, and the file's size with it.
constexpr size_t kRingOffset = 4096;
constexpr size_t kLockFileBytes = kRingOffset + ((sizeof(PostRing) + 4095) & ~size_t(4095));

// --- The receiving process.

// Reserves the ring's space in the lock file (a full disk then fails here,
// not later as a fault in the mapping), maps it and makes the doorbell.
// False with a diagnostic when it cannot.
bool openOwnPostRing(int lockFd);
void closeOwnPostRing();

// Readable when a poster rang; -1 when there is no ring.
int postBellFd();

// Takes every committed post into the queue of its window's thread, in
// order, after emptying the bell (bounded) when it rang. A thread's queue
// takes up to a ring's worth beyond the quota; a post that finds it fuller
// stays in the ring, and so do the posts behind it. Never blocks; returns
// how many were taken.
size_t drainPostRing(bool bellRang);

// --- Posters.

enum class RingPost { Posted, Full, Busy, NoRing };

// Appends one post to a mapped ring and rings the bell when the receiver
// asked for it. Full: the ring holds a quota's worth. Busy: its lock was not
// had within the bound (a poster stopped while holding it). Never blocks
// beyond that bound. NoRing: the receiver closed the ring (it left the
// station, or ended).
RingPost appendPost(PostRing &ring, const PostSlot &slot);

// The ring of a mapped lock file, when it looks like one of ours.
PostRing *validRing(void *mapped, size_t mappedBytes);

} // namespace w32u
