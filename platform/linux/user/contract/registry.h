// The station's window directory: station-wide handles and one entry per
// window, so that any process finds a window's owner by the low 16 bits of
// its handle. Entries are files of the station (see station.h); a reader
// never waits for a writer, and an entry whose owner has died counts as
// absent and is swept by the next reader that meets it. Part of the
// contract of transport.h: the core calls these, the cross-process side
// implements them, and none calls back into the core.
#pragma once

#include "handles.h"

#include <windows.h>

#include <bitset>
#include <memory>
#include <string>
#include <vector>

namespace w32u {

struct ThreadQueue;
struct ReceivingQueue; // transport.h

// A window as the directory describes it.
struct WindowEntry {
    uint32_t handle = 0;
    int pid = 0;
    WindowKind kind = WindowKind::TopLevel;
    std::string className;
    std::string windowName;
    unsigned long long startTime = 0; // the owner's (processStartTime); 0: not recorded
};

// Handle slots (the low 16 bits of handles), one bit each.
using HandleSlots = std::bitset<0x10000>;

// Makes this process reachable from the station, on its first window: joins
// the station in use and starts listening, with `owner` (the calling
// thread's queue) as the receiving thread's. True while the process is
// listening. False (one diagnostic per station) when no station is usable:
// the core then gives its windows handles unique within this process, and
// they are reachable from here alone. Waits for no other process.
bool joinStation(const ReceivingQueue &owner);

// Allocates a handle in the station for a new window of this process and
// publishes its entry (names longer than the entry allows are cut), joining
// the station first if need be; `owned`: a top-level window with an owner
// window. `usedHere` holds the slots that windows of
// this process hold already (created or being destroyed), which no new
// window may take whatever the directory says. Returns 0 with the error to
// report when no handle could be had: ERROR_NO_MORE_USER_HANDLES when every
// one is in use, ERROR_NOT_ENOUGH_MEMORY when the station cannot be joined,
// the directory cannot be written or its allocation lock not taken. Blocks
// for at most about 2 s, waiting for another process's allocation (a process
// frozen while allocating holds nobody up for longer).
uint32_t publishWindow(WindowKind kind, bool owned, const std::string &className,
                       const std::string &windowName, const ReceivingQueue &owner,
                       const HandleSlots &usedHere, DWORD &error);

// The top-level window `handle` of this process has lost its owner window
// (destroyed by another thread): it is no longer shown as owned.
void windowOwnerGone(uint32_t handle);

// Removes this process's entry for handle; entries of other processes and
// reused slots are left alone. Does not block on other processes.
void unpublishWindow(uint32_t handle);

// A live window of another process, by its short or full handle. False for
// windows of this process, unknown handles, and windows whose owner has died
// (their entry is swept on the way). Waits for other processes only while
// sweeping: for the allocation lock, at most about 0.1 s per batch of 256
// dead entries, after which the rest is left to a later reader.
bool lookupRemote(uint32_t handle, WindowEntry &out);

// Every live window of `kind` of the other processes of the station, in no
// particular order; none without a station. Same blocking and sweeping as
// lookupRemote.
std::vector<WindowEntry> listStation(WindowKind kind);

} // namespace w32u
