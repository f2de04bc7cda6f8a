// Creating and destroying windows, their longs and names.
#include "internal.h"
#include "transport.h"
#include "windows_impl.h"

#include <string.h>

using namespace w32u;

namespace {

LRESULT callIfAlive(const std::shared_ptr<Window> &w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return callProc(w, msg, wParam, lParam, false);
}

// Removes the window from the table and drops what was posted to it, but
// for WM_QUIT, which stays for the thread, as on Windows.
void forgetWindow(const std::shared_ptr<Window> &w)
{
    {
        Layer &l = layer();
        std::lock_guard<std::mutex> lock(l.mu);
        auto it = l.windows.find(w->handle & kLow);
        if (it != l.windows.end() && it->second == w) {
            l.windows.erase(it);
            w->cls->windows--;
        }
        auto &posted = w->owner->posted;
        for (auto p = posted.begin(); p != posted.end();) {
            if (p->hwnd != w->handle) {
                ++p;
            } else {
                if (p->msg == WM_QUIT)
                    keepQuitLocked(*w->owner, *p);
                p = posted.erase(p);
            }
        }
        w->owner->updateWakeLocked();
    }
    unpublishWindow(w->handle);
}

std::shared_ptr<Window> ownWindow(HWND window)
{
    auto w = findLocal(bits(window));
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (w->owner != currentQueue()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return w;
}

} // namespace

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param)
{
    auto w = std::make_shared<Window>();
    w->owner = currentQueue();
    {
        Layer &l = layer();
        std::lock_guard<std::mutex> lock(l.mu);
        w->cls = findClassLocked(className, instance, ClassMatch::ForWindow);
        if (!w->cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        // A parent without WS_CHILD is an owner: the window is top-level
        // (broadcasts reach it, FindWindowA finds it), as on Windows.
        uint32_t p = bits(parent);
        if (p == kMessageParent)
            w->kind = WindowKind::MessageOnly;
        else if (parent == nullptr)
            w->kind = WindowKind::TopLevel;
        else if (findLocalLocked(p))
            w->kind = (style & WS_CHILD) ? WindowKind::Child : WindowKind::TopLevel;
        else {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        w->proc = w->cls->proc;
        w->instance = instance;
        w->name = windowName ? windowName : "";
        w->extra.assign(static_cast<size_t>(w->cls->wndExtra), 0);
        w->style = static_cast<LONG>(style);
        w->exStyle = static_cast<LONG>(exStyle);
        w->id = reinterpret_cast<LONG_PTR>(menu);
        // One process may not take every handle of the station.
        if (l.windows.size() + l.creating >= kWindowQuota) {
            SetLastError(ERROR_NO_MORE_USER_HANDLES);
            return nullptr;
        }
        l.creating++;
    }
    // Allocation may touch the station's files; done without the lock.
    DWORD error = 0;
    w->handle = publishWindow(w->kind, w->cls->name, w->name, w->owner, error);
    {
        Layer &l = layer();
        std::lock_guard<std::mutex> lock(l.mu);
        l.creating--;
        if (w->handle != 0) {
            l.windows[w->handle & kLow] = w;
            w->cls->windows++;
        }
    }
    if (w->handle == 0) {
        SetLastError(error);
        return nullptr;
    }
    HWND hwnd = toHwnd(w->handle);
    CREATESTRUCTA cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent; // the owner of an owned top-level window
    cs.cx = width;
    cs.cy = height;
    cs.x = x;
    cs.y = y;
    cs.style = static_cast<LONG>(style);
    cs.lpszName = windowName;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    if (!callIfAlive(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        callIfAlive(w, WM_NCDESTROY, 0, 0);
        forgetWindow(w);
        return nullptr;
    }
    if (callIfAlive(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        // Refused creation: only WM_NCDESTROY follows, as on Windows (no
        // WM_DESTROY), unless the procedure destroyed the window itself.
        bool destroyedAlready;
        {
            std::lock_guard<std::mutex> lock(layer().mu);
            destroyedAlready = w->destroying;
            w->destroying = true;
        }
        if (!destroyedAlready) {
            callIfAlive(w, WM_NCDESTROY, 0, 0);
            forgetWindow(w);
        }
        return nullptr;
    }
    return findLocal(w->handle) == w ? hwnd : nullptr;
}

BOOL WINAPI DestroyWindow(HWND window)
{
    auto w = ownWindow(window);
    if (!w)
        return FALSE;
    {
        std::lock_guard<std::mutex> lock(layer().mu);
        if (w->destroying)
            return TRUE; // already on its way out (DestroyWindow inside WM_DESTROY)
        w->destroying = true;
    }
    callIfAlive(w, WM_DESTROY, 0, 0);
    callIfAlive(w, WM_NCDESTROY, 0, 0);
    forgetWindow(w);
    return TRUE;
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT msg, WPARAM, LPARAM)
{
    switch (msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    default:
        return 0;
    }
}

namespace {

// Reads and optionally replaces one window long of `width` bytes: a slot of
// the class's extra bytes for index >= 0, else one of the GWL_ values.
bool windowLong(HWND window, int index, size_t width, const LONG_PTR *newValue, LONG_PTR &old)
{
    auto w = findLocal(bits(window));
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    std::lock_guard<std::mutex> lock(layer().mu);
    if (index >= 0) {
        if (static_cast<size_t>(index) + width > w->extra.size()) {
            SetLastError(ERROR_INVALID_INDEX);
            return false;
        }
        unsigned char *slot = w->extra.data() + index;
        if (width == sizeof(LONG)) {
            LONG v;
            memcpy(&v, slot, sizeof v);
            old = v;
            if (newValue) {
                v = static_cast<LONG>(*newValue);
                memcpy(slot, &v, sizeof v);
            }
        } else {
            memcpy(&old, slot, sizeof old);
            if (newValue)
                memcpy(slot, newValue, sizeof *newValue);
        }
        return true;
    }
    LONG_PTR v = newValue ? *newValue : 0;
    switch (index) {
    case GWLP_WNDPROC:
        // A procedure of 0 is ignored, as on Windows: the window keeps
        // the one it has and the caller gets that one back.
        old = reinterpret_cast<LONG_PTR>(w->proc);
        if (newValue && v != 0)
            w->proc = reinterpret_cast<WNDPROC>(v);
        break;
    case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->instance);
        if (newValue)
            w->instance = reinterpret_cast<HINSTANCE>(v);
        break;
    case GWLP_USERDATA:
        old = w->userData;
        if (newValue)
            w->userData = v;
        break;
    case GWL_ID:
        old = w->id;
        if (newValue)
            w->id = v;
        break;
    case GWL_STYLE:
        old = w->style;
        if (newValue)
            w->style = static_cast<LONG>(v);
        break;
    case GWL_EXSTYLE:
        old = w->exStyle;
        if (newValue)
            w->exStyle = static_cast<LONG>(v);
        break;
    default:
        SetLastError(ERROR_INVALID_INDEX);
        return false;
    }
    if (width == sizeof(LONG))
        old = static_cast<LONG>(old);
    return true;
}

} // namespace

namespace {

// Where pointers are wider than a LONG, the 32-bit accessors refuse the
// pointer-sized indices rather than cut their values, as on Win64.
bool pointerSizedIndex(int index)
{
    return sizeof(LONG_PTR) > sizeof(LONG) && (index == GWLP_WNDPROC || index == GWLP_HINSTANCE);
}

} // namespace

LONG WINAPI GetWindowLongA(HWND window, int index)
{
    LONG_PTR old = 0;
    if (pointerSizedIndex(index)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return windowLong(window, index, sizeof(LONG), nullptr, old) ? static_cast<LONG>(old) : 0;
}

LONG WINAPI SetWindowLongA(HWND window, int index, LONG value)
{
    LONG_PTR old = 0, v = value;
    if (pointerSizedIndex(index)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return windowLong(window, index, sizeof(LONG), &v, old) ? static_cast<LONG>(old) : 0;
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index)
{
    LONG_PTR old = 0;
    return windowLong(window, index, sizeof(LONG_PTR), nullptr, old) ? old : 0;
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value)
{
    LONG_PTR old = 0;
    return windowLong(window, index, sizeof(LONG_PTR), &value, old) ? old : 0;
}
