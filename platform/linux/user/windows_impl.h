// Helpers shared by the window functions.
#pragma once

#include "internal.h"

namespace w32u {

bool isAtomArgument(LPCSTR name);
std::shared_ptr<WindowClass> findClassLocked(LPCSTR name);

// Station-wide handle allocation and the registry entry that lets other
// processes reach the window. Returns 0 with the error to report when no
// handle could be had (ERROR_NO_MORE_USER_HANDLES: every one is in use).
uint32_t publishWindow(const Window &w, DWORD &error);
void unpublishWindow(uint32_t handle);

} // namespace w32u

namespace w32u {

// A window as the station registry describes it.
struct WindowEntry {
    uint32_t handle = 0;
    int pid = 0;
    WindowKind kind = WindowKind::TopLevel;
    std::string className;
    std::string windowName;
};

// A live window of another process, found by its (short or full) handle.
bool lookupRemote(uint32_t handle, WindowEntry &out);

// Every live top-level window of the station, this process's included.
std::vector<WindowEntry> listTopLevel();

} // namespace w32u
