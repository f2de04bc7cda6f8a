// The station's window directory: station-wide handles and one entry per
// window, so that any process finds a window's owner by the low 16 bits of
// its handle. Entries are files of the station (see station.h); a reader
// never waits for a writer, and an entry whose owner has died counts as
// absent and is swept by the next reader that meets it.
#pragma once

#include "handles.h"

#include <memory>
#include <string>
#include <vector>

namespace w32u {

struct ThreadQueue;

// A window as the directory describes it.
struct WindowEntry {
    uint32_t handle = 0;
    int pid = 0;
    WindowKind kind = WindowKind::TopLevel;
    std::string className;
    std::string windowName;
    unsigned long long startTime = 0; // the owner's (processStartTime); 0: not recorded
};

// Allocates a handle for a new window of this process and publishes its
// entry (names longer than the entry allows are cut); `owned`: a top-level
// window with an owner window. Joins the station (and starts listening,
// with `owner`, the calling thread's queue, as the receiving thread's) on
// the first window. Without a usable station the handle is unique within
// this process only and the window is reachable from here alone. Returns 0
// with the error to report when no handle could be had:
// ERROR_NO_MORE_USER_HANDLES when every one is in use, ERROR_NOT_ENOUGH_MEMORY
// when the directory cannot be written or its allocation lock not taken.
// Blocks for at most about 2 s, waiting for another process's allocation
// (a process frozen while allocating holds nobody up for longer).
uint32_t publishWindow(WindowKind kind, bool owned, const std::string &className,
                       const std::string &windowName, const std::shared_ptr<ThreadQueue> &owner,
                       DWORD &error);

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

// Every live top-level window of the station, this process's first. Same
// blocking and sweeping as lookupRemote.
std::vector<WindowEntry> listTopLevel();
// The same for the message-only windows of the station.
std::vector<WindowEntry> listMessageOnly();
// The same for the child windows of the station.
std::vector<WindowEntry> listChildren();

} // namespace w32u
