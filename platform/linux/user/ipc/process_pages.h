// What other processes may know of this one without asking it: two sealed
// memory files that the process makes when it joins the station.
//
// - Its own page, written by this process alone: its status (hung
//   detection), which windows live and which thread owns each, and how many
//   posts no longer wait for each thread. Sealed against writes from any
//   mapping but the owner's (F_SEAL_FUTURE_WRITE): peers map it read-only.
// - The peers' page, where senders and posters note what only they know:
//   since when a message has waited, and the posts they have charged to a
//   thread's quota.
//
// Both are sealed against shrinking and growing, so that no process can
// fault another by cutting a mapping short (the files of the station can be
// truncated by anyone of the user, and are therefore never mapped). A peer
// finds them through /proc/<pid>/fd/<n>, the numbers being recorded in the
// process's lock file, which is only ever read with pread.
#pragma once

#include "handles.h"

#include <atomic>
#include <stddef.h>
#include <stdint.h>
#include <string>

namespace w32u {

struct ThreadQueue;

// Watchers (w32spy.h) one process hands its records to at most.
constexpr uint32_t kWatchSlots = 4;

// Threads of one process whose post quotas are kept apart; further threads
// share the last slot.
constexpr uint32_t kThreadSlots = 1024;
constexpr uint32_t kTableSlots = 0x10000;

// All times are on the monotonic clock, which every process of the machine
// shares.
struct ProcessStatus {
    std::atomic<uint32_t> busy;    // window procedures running on the receiving thread
    std::atomic<uint32_t> waiting; // waits inside the layer (GetMessageA, sends) on it
    std::atomic<int64_t> lastActivityMs;
    std::atomic<int64_t> lastRetrievedMs; // when it last took messages
};

// How many records the process has made for one watcher, handed over or
// dropped: a watcher that leaves counts those after the last that reached it.
struct WatchCount {
    std::atomic<int32_t> watcherPid; // 0: a free slot
    uint32_t reserved;
    std::atomic<uint64_t> made;
};

struct OwnPage {
    uint32_t magic;
    uint32_t pid;
    uint64_t startTime;
    std::atomic<uint32_t> open; // 1 while the process is in the station
    uint32_t reserved;
    ProcessStatus status;
    // Posts that no longer wait for a thread: taken from its queue, gone
    // with their window or thread, or moved to another thread's count.
    std::atomic<uint64_t> released[kThreadSlots];
    // By the low 16 bits of a handle: the live window's full handle (low 32
    // bits), its thread's slot plus one (next 16 bits) and kOwnedBit for a
    // top-level window with an owner; 0 when none.
    std::atomic<uint64_t> windows[kTableSlots];
    // The system's id of the thread in each slot, for people looking at the
    // station; 0 unknown, -1 when threads beyond the count share the slot.
    std::atomic<int32_t> threadIds[kThreadSlots];
    WatchCount watchCounts[kWatchSlots];
};

struct PeerPage {
    uint32_t magic;
    uint32_t pid;
    // Since when a sender's message has waited for the receiving thread.
    // Meaningful only while later than the status's lastRetrievedMs.
    std::atomic<int64_t> waitingSinceMs;
    // Posts charged to each thread's quota, by posters and by the process
    // itself; what waits is accepted - released.
    std::atomic<uint64_t> accepted[kThreadSlots];
    // Bumped by a watcher (w32spy.h) that wants the process to look for it.
    std::atomic<uint32_t> watchGeneration;
};

constexpr uint32_t kOwnPageMagic = 0x34505357;  // "WSP4"
constexpr uint32_t kPeerPageMagic = 0x33505057; // "WPP3"

constexpr uint64_t kOwnedBit = uint64_t(1) << 48;

inline uint64_t tableEntry(uint32_t handle, uint32_t slot, bool owned)
{
    return handle | (static_cast<uint64_t>(slot + 1) << 32) | (owned ? kOwnedBit : 0);
}
inline uint32_t entryHandle(uint64_t e)
{
    return static_cast<uint32_t>(e);
}
// kThreadSlots when the entry names no valid slot.
inline uint32_t entrySlot(uint64_t e)
{
    uint32_t s = static_cast<uint32_t>((e >> 32) & 0xFFFF);
    return s == 0 || s > kThreadSlots ? kThreadSlots : s - 1;
}

// Whether a post to `slot` may wait: charges it to `accepted` unless
// kPostQuota posts wait already (accepted - released, read at the call).
bool chargePost(std::atomic<uint64_t> &accepted, const std::atomic<uint64_t> &released);

// --- This process.

// Makes both pages and records them in the lock file (opened for writing,
// held by this process). False, with a diagnostic, when the system refuses.
bool openOwnPages(int lockFd);
// Marks the process as gone from the station, then unmaps and closes both.
void closeOwnPages();
OwnPage *ownPage();   // null while not in the station
PeerPage *peerPage(); // this process's peers' page, null likewise

// --- Other processes.

struct PeerView {
    OwnPage *own = nullptr;   // read-only
    PeerPage *peer = nullptr; // shared with every other peer
};

// The pages of process `pid` of the station, checked to be the process that
// started at startTime (0: not recorded). Mapped per thread and kept; the
// lock file is looked at again when what was seen of it is older than
// maxAgeMs (0: at every call), so that a new process with the same pid is
// never taken for the old one. False when the process has none (gone, not
// in the station, not of this layer, or its pages cannot be opened: one
// diagnostic per process). Never blocks.
bool peerView(const std::string &station, int pid, unsigned long long startTime, long long maxAgeMs,
              PeerView &out);

} // namespace w32u
