// Questions about windows that may belong to another process.
#include "internal.h"
#include "no_throw.h"
#include "transport.h"
#include "windows_impl.h"

#include <algorithm>

#include <string.h>

using namespace w32u;

BOOL WINAPI IsWindow(HWND window)
{
    return withoutExceptions<BOOL>(FALSE, [&]() -> BOOL {
        uint32_t h = bits(window);
        if (h == 0 || h == kBroadcast || h == kMessageParent)
            return FALSE;
        if (findLocal(h))
            return TRUE;
        WindowEntry entry;
        return lookupRemote(h, entry) ? TRUE : FALSE;
    });
}

// Hung as SendMessageTimeoutA's SMTO_ABORTIFHUNG judges it: a window
// procedure stuck for the hung threshold, or a message that has waited that
// long while the thread took none. The caller's own thread is never hung.
BOOL WINAPI IsHungAppWindow(HWND window)
{
    return withoutExceptions<BOOL>(FALSE, [&]() -> BOOL {
        uint32_t h = bits(window);
        if (h == 0 || h == kBroadcast || h == kMessageParent)
            return FALSE;
        {
            std::lock_guard<std::mutex> lock(layer().mu);
            if (auto w = findLocalLocked(h))
                return w->owner != currentQueue() && queueHungLocked(*w->owner) ? TRUE : FALSE;
        }
        WindowEntry entry;
        return lookupRemote(h, entry) && peerHung(entry.pid, 0) ? TRUE : FALSE;
    });
}

int WINAPI GetClassNameA(HWND window, LPSTR className, int maxCount)
{
    return withoutExceptions<int>(0, [&]() -> int {
        if (className == nullptr || maxCount <= 0) {
            SetLastError(maxCount == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
            return 0;
        }
        std::string name;
        if (auto w = findLocal(bits(window))) {
            name = w->cls->name;
        } else {
            WindowEntry entry;
            if (!lookupRemote(bits(window), entry)) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            name = entry.className;
        }
        size_t n = name.size() < static_cast<size_t>(maxCount - 1)
                       ? name.size()
                       : static_cast<size_t>(maxCount - 1);
        memcpy(className, name.data(), n);
        className[n] = '\0';
        return static_cast<int>(n);
    });
}

HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName)
{
    return withoutExceptions<HWND>(nullptr, [&]() -> HWND {
        // Class atoms are per process here, so only names can be looked for.
        if (className != nullptr && isAtomArgument(className)) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        std::string wantClass = lowerCase(className);
        std::string wantName = lowerCase(windowName);
        auto matches = [&](const WindowEntry &e) {
            return (!className || lowerCase(e.className.c_str()) == wantClass) &&
                   (!windowName || lowerCase(e.windowName.c_str()) == wantName);
        };
        // Top-level windows first, highest first; then, as on Windows,
        // message-only windows. Children are never found.
        for (WindowKind kind : {WindowKind::TopLevel, WindowKind::MessageOnly})
            for (const WindowEntry &e : windowsOfKind(kind))
                if (matches(e))
                    return toHwnd(e.handle);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    });
}
