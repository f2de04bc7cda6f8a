// Handles for the windows of this process, allocated in the station's
// directory so that every process of the station may name them.
#include "registry.h"

#include "diag.h"
#include "directory_entry.h"
#include "directory_lock.h"
#include "membership.h"
#include "liveness.h"
#include "self_pid.h"
#include "station.h"
#include "thread_slots.h"
#include "transport.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace w32u {

namespace {

// Whether a slot is taken by a live window of any process. This process's
// own windows count by what the core says and by the window table, which
// holds what other threads published while the core's list was taken;
// an entry of this process's that neither knows is left over.
bool slotUsed(const std::string &station, uint32_t low, const HandleSlots &usedHere, Liveness &owners)
{
    if (usedHere.test(low & kLow) || tableHoldsSlot(low))
        return true;
    WindowEntry e;
    if (!readEntry(station, low, e))
        return false;
    return !ownEntry(e) && owners.alive(e);
}

// Takes the first free slot after the cursor, writes its entry and leaves
// the cursor there. Caller holds the directory's lock.
uint32_t allocateLocked(const std::string &station, Cursor &c, WindowEntry e, bool owned,
                        const ThreadQueue *owner, const HandleSlots &usedHere, DWORD &error)
{
    Liveness owners(station);
    for (int i = 0; i < 0x10000; ++i) {
        c.low = (c.low + 1) & kLow;
        if (c.low == 0)
            ++c.generation;
        if (isReservedSlot(c.low) || slotUsed(station, c.low, usedHere, owners))
            continue;
        e.handle = fullHandle(c.low, c.generation);
        // In the process's table before any process can find the entry: a
        // post that finds the window finds it live.
        tableWindowPublished(e.handle, owner, owned);
        if (!writeEntry(station, e)) {
            tableWindowGone(e.handle);
            diagf("cannot write the window entry in %s: %s", station.c_str(), strerror(errno));
            return 0;
        }
        return e.handle;
    }
    error = ERROR_NO_MORE_USER_HANDLES;
    return 0;
}

} // namespace

bool joinStation(const ReceivingQueue &owner)
{
    return ensureListening(owner);
}

uint32_t publishWindow(WindowKind kind, bool owned, const std::string &className,
                       const std::string &windowName, const ReceivingQueue &owner,
                       const HandleSlots &usedHere, DWORD &error)
{
    error = ERROR_NOT_ENOUGH_MEMORY;
    if (!ensureListening(owner))
        return 0;
    std::string station = activeStation();
    int fd;
    ForkSafeLock held;
    if (!lockCursor(station, fd, held)) {
        diagf("cannot lock the handle cursor of %s", station.c_str());
        return 0;
    }
    Cursor c = readCursor(fd);
    WindowEntry e;
    e.pid = selfPid();
    e.startTime = selfStartTime();
    e.kind = kind;
    e.className = className.substr(0, kMaxEntryName);
    e.windowName = windowName.substr(0, kMaxEntryName);
    uint32_t handle = allocateLocked(station, c, e, owned, owner.queue.get(), usedHere, error);
    writeCursor(fd, c);
    unlockCursor(fd, held);
    return handle;
}

void windowOwnerGone(uint32_t handle)
{
    tableWindowOwnerGone(handle);
}

void unpublishWindow(uint32_t handle)
{
    // Posts to the window fail from here on, whatever a poster remembers.
    tableWindowGone(handle);
    std::string station = activeStation();
    WindowEntry e;
    if (!station.empty() && readEntry(station, handle, e) && e.handle == handle && ownEntry(e))
        unlink(entryPath(station, handle).c_str());
}

} // namespace w32u
