// Handles for new windows: from the station when there is one, so that
// every process may name the window, else unique within this process.
#include "internal.h"
#include "transport.h"

#include <atomic>

namespace w32u {

namespace {

// The slots that windows of this process hold, created or being
// destroyed: whatever the station's directory says, no new window takes one.
HandleSlots slotsInUse()
{
    HandleSlots used;
    std::lock_guard<std::mutex> lock(layer().mu);
    for (auto &e : layer().windows)
        used.set(e.first & kLow);
    return used;
}

bool slotUsedHere(uint32_t low)
{
    std::lock_guard<std::mutex> lock(layer().mu);
    return layer().windows.count(low & kLow) != 0;
}

// Without a station the process still works on its own, with handles that
// are unique within it. Threads create windows at once: each value of the
// counter goes to one caller only (its low half the slot, the rest the
// generation), so two windows never get the same handle even before
// either is in the table.
uint32_t localHandle()
{
    static std::atomic<uint32_t> counter{0};
    for (int i = 0; i < 0x10000; ++i) {
        uint32_t next = counter.fetch_add(1, std::memory_order_relaxed) + 1;
        uint32_t low = next & kLow;
        if (!isReservedSlot(low) && !slotUsedHere(low))
            return fullHandle(low, next >> 16);
    }
    return 0;
}

} // namespace

uint32_t allocateHandle(const Window &w, DWORD &error)
{
    ReceivingQueue owner{w.owner, waitSetOf(*w.owner)};
    if (!joinStation(owner)) {
        uint32_t handle = localHandle();
        error = handle != 0 ? ERROR_SUCCESS : ERROR_NO_MORE_USER_HANDLES;
        return handle;
    }
    return publishWindow(w.kind, w.ownerWindow != 0, w.cls->name, w.name, owner, slotsInUse(), error);
}

} // namespace w32u
