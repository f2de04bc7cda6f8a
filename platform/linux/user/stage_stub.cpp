// Temporary: process-local handles until the station registry lands.
#include "internal.h"
#include "ipc.h"
#include "windows_impl.h"

namespace w32u {

// Hands out the next free low value after the static cursor, which persists across calls and is
// advanced under the layer mutex. It skips 0, 0xFFFF and 0xFFFD. From cursor 5 with 6 free, it
// returns 0x00010006. After 0x10000 tries with no free value, it returns 0.
uint32_t publishWindow(const Window &)
{
    static uint32_t cursor = 0;
    std::lock_guard<std::mutex> lock(layer().mu);
    for (int i = 0; i < 0x10000; ++i) {
        cursor = (cursor + 1) & kLow;
        if (cursor == 0 || cursor == 0xFFFF || cursor == 0xFFFD)
            continue;
        if (!layer().windows.count(cursor))
            return 0x00010000u | cursor;
    }
    return 0;
}

void unpublishWindow(uint32_t) {}

bool lookupRemote(uint32_t, WindowEntry &) { return false; }

std::vector<WindowEntry> listTopLevel()
{
    std::vector<WindowEntry> out;
    // Copies under the lock so the map cannot change while it is walked; only TopLevel windows are
    // listed.
    std::lock_guard<std::mutex> lock(layer().mu);
    for (auto &e : layer().windows)
        if (e.second->kind == WindowKind::TopLevel)
            out.push_back(WindowEntry{e.second->handle, 0, WindowKind::TopLevel, e.second->cls->name,
                                      e.second->name});
    return out;
}

int ipcServe(ThreadQueue &) { return 0; }

LRESULT ipcSend(uint32_t, UINT, WPARAM, LPARAM, UINT, int, SendOutcome &outcome)
{
    outcome = SendOutcome::NoWindow;
    return 0;
}

bool ipcPost(uint32_t, UINT, WPARAM, LPARAM) { return false; }

} // namespace w32u
