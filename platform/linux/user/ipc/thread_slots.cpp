// Thread slots, the window table and the quota counts of this process's
// pages. One leaf lock guards the slots; it is taken under the core's lock
// (from notePostedLocked) and never calls out while held.
#include "thread_slots.h"

#include "fork_reset.h"
#include "process_pages.h"
#include "transport.h"

#include <mutex>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace w32u {

namespace {

struct QueueSlot {
    uint32_t slot = kThreadSlots;
    bool seen = false;     // lastGone holds a reading of the queue
    uint64_t lastGone = 0; // the queue's pushed - depth at the last note
};

struct Slots {
    std::mutex mu;
    std::unordered_map<const ThreadQueue *, QueueSlot> byQueue;
    std::vector<uint32_t> freeList;
    uint32_t next = 0;
};

Slots &slots()
{
    // Never destroyed: other threads may post and note until the very end.
    static Slots *s = new Slots;
    return *s;
}

void forgetSlotsInChild()
{
    Slots &s = slots();
    reviveMutex(s.mu);
    new (&s.byQueue) std::unordered_map<const ThreadQueue *, QueueSlot>();
    new (&s.freeList) std::vector<uint32_t>();
    s.next = 0;
}

const bool g_forkHook = (onForkChild(forgetSlotsInChild), true);

// Caller holds slots().mu. The last slot is shared by threads beyond the
// count: their quota is then one for all of them.
QueueSlot *slotForLocked(const ThreadQueue *q, bool assign)
{
    Slots &s = slots();
    auto it = s.byQueue.find(q);
    if (it != s.byQueue.end())
        return &it->second;
    if (!assign)
        return nullptr;
    uint32_t slot;
    if (!s.freeList.empty()) {
        slot = s.freeList.back();
        s.freeList.pop_back();
    } else if (s.next < kThreadSlots - 1) {
        slot = s.next++;
    } else {
        slot = kThreadSlots - 1;
    }
    QueueSlot &qs = s.byQueue[q];
    qs.slot = slot;
    return &qs;
}

uint32_t slotOf(const ThreadQueue *q)
{
    std::lock_guard<std::mutex> lock(slots().mu);
    QueueSlot *qs = slotForLocked(q, false);
    return qs ? qs->slot : kThreadSlots;
}

} // namespace

void tableWindowPublished(uint32_t handle, const ThreadQueue *owner, bool owned)
{
    OwnPage *page = ownPage();
    if (!page)
        return;
    uint32_t slot;
    {
        std::lock_guard<std::mutex> lock(slots().mu);
        slot = slotForLocked(owner, true)->slot;
        // Windows are made on their owning thread, so this is its id.
        int32_t tid = static_cast<int32_t>(gettid());
        // The last slot may be shared: several threads there are unknown (-1).
        std::atomic<int32_t> &known = page->threadIds[slot];
        int32_t seen = known.load(std::memory_order_relaxed);
        bool alone = slot != kThreadSlots - 1 || seen == 0 || seen == tid;
        known.store(alone ? tid : -1, std::memory_order_relaxed);
    }
    page->windows[handle & kLow].store(tableEntry(handle, slot, owned), std::memory_order_release);
}

void tableWindowOwnerGone(uint32_t handle)
{
    OwnPage *page = ownPage();
    if (!page)
        return;
    std::atomic<uint64_t> &entry = page->windows[handle & kLow];
    uint64_t e = entry.load(std::memory_order_acquire);
    while (entryHandle(e) == handle && (e & kOwnedBit) &&
           !entry.compare_exchange_weak(e, e & ~kOwnedBit, std::memory_order_acq_rel))
        ;
}

void tableWindowGone(uint32_t handle)
{
    OwnPage *page = ownPage();
    if (!page)
        return;
    uint64_t e = page->windows[handle & kLow].load(std::memory_order_acquire);
    if (entryHandle(e) == handle)
        page->windows[handle & kLow].compare_exchange_strong(e, 0);
}

bool tableHoldsSlot(uint32_t low)
{
    OwnPage *page = ownPage();
    return page && page->windows[low & kLow].load(std::memory_order_acquire) != 0;
}

void releaseThreadSlot(const ThreadQueue *q)
{
    Slots &s = slots();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.byQueue.find(q);
    if (it == s.byQueue.end())
        return;
    uint32_t slot = it->second.slot;
    s.byQueue.erase(it);
    if (slot != kThreadSlots - 1) {
        s.freeList.push_back(slot);
        if (OwnPage *page = ownPage())
            page->threadIds[slot].store(0, std::memory_order_relaxed);
    }
}

void settleChannelPost(uint32_t charged, uint32_t target, const ThreadQueue *owner)
{
    OwnPage *own = ownPage();
    PeerPage *peers = peerPage();
    if (!own || !peers)
        return;
    uint32_t slot = kThreadSlots;
    if (owner) {
        // Most posts: the table names the slot the poster read, no lock.
        uint64_t e = own->windows[target & kLow].load(std::memory_order_acquire);
        slot = entrySlot(e);
        if (slot != charged || (!isShortHandle(target) && entryHandle(e) != target))
            slot = slotOf(owner);
    }
    if (slot == charged)
        return; // it waits where it was counted
    // Counted for one thread, waiting (or not) for another: it no longer
    // waits where it was charged, and waits now where it went.
    if (charged < kThreadSlots)
        own->released[charged].fetch_add(1, std::memory_order_acq_rel);
    if (slot < kThreadSlots)
        peers->accepted[slot].fetch_add(1, std::memory_order_acq_rel);
}

void resetThreadSlots()
{
    Slots &s = slots();
    std::lock_guard<std::mutex> lock(s.mu);
    s.byQueue.clear();
    s.freeList.clear();
    s.next = 0;
}

bool admitPostLocked(const ThreadQueue &q, size_t depth)
{
    OwnPage *own = ownPage();
    PeerPage *peers = peerPage();
    uint32_t slot = own && peers ? slotOf(&q) : kThreadSlots;
    if (slot == kThreadSlots)
        return depth < kPostQuota; // a thread without windows: its queue alone counts
    return chargePost(peers->accepted[slot], own->released[slot]);
}

void notePostedLocked(const ThreadQueue &q, size_t depth, uint64_t pushed)
{
    OwnPage *own = ownPage();
    if (!own)
        return;
    Slots &s = slots();
    std::lock_guard<std::mutex> lock(s.mu);
    QueueSlot *st = slotForLocked(&q, false);
    if (!st)
        return;
    // Every push goes with a charge; whatever left the queue since the last
    // note no longer waits.
    uint64_t gone = pushed - depth;
    if (st->seen && gone > st->lastGone)
        own->released[st->slot].fetch_add(gone - st->lastGone, std::memory_order_acq_rel);
    st->seen = true;
    st->lastGone = gone;
}

} // namespace w32u
