// Creating and destroying windows, their longs and names.
#include "internal.h"
#include "no_throw.h"
#include "transport.h"
#include "windows_impl.h"

#include <algorithm>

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
            noteWindowsHereLocked(!l.windows.empty());
        }
        for (uint32_t link : {w->parent, w->ownerWindow})
            if (link != 0)
                if (auto up = findLocalLocked(link); up && up->linkedHere > 0)
                    up->linkedHere--;
        // Windows made during its destruction outlive it: they lose their
        // owner or parent rather than name a handle that may come back.
        if (w->linkedHere > 0) {
            for (auto &e : l.windows) {
                if (e.second->ownerWindow == w->handle) {
                    e.second->ownerWindow = 0;
                    windowOwnerGone(e.second->handle);
                }
                if (e.second->parent == w->handle)
                    e.second->parent = 0;
            }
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

// How long a window of another thread may take over one message that its
// family's DestroyWindow or a style change sends it. Windows waits without
// limit; a thread that takes no messages here holds the caller up this long
// at most, and its window goes all the same.
constexpr int kOtherThreadBoundMs = 5000;

// Runs the procedure of w on its own thread: here when that is the calling
// thread, else as a send bounded in time. Nothing runs for a thread that
// has ended.
LRESULT runOnOwnerThread(const std::shared_ptr<Window> &w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (w->owner == currentQueue())
        return callProc(w, msg, wParam, lParam, false);
    SendOutcome outcome;
    return sendLocal(w, msg, wParam, lParam, false, outcome, kOtherThreadBoundMs);
}

// The windows whose parent is `handle` (children), or whose owner is, in
// stacking order. Caller holds layer().mu.
std::vector<std::shared_ptr<Window>> familyLocked(const Window &w, bool owned)
{
    std::vector<std::shared_ptr<Window>> out;
    if (w.linkedHere == 0)
        return out;
    uint32_t handle = w.handle;
    for (auto &e : layer().windows)
        if ((owned ? e.second->ownerWindow : e.second->parent) == handle)
            out.push_back(e.second);
    std::sort(out.begin(), out.end(),
              [](const std::shared_ptr<Window> &a, const std::shared_ptr<Window> &b) {
                  return a->zOrder > b->zOrder;
              });
    return out;
}

// Takes w into destruction run `run` unless another destruction has it
// already; true when it is this run's.
bool joinRunLocked(Window &w, unsigned long long run)
{
    if (!w.destroying) {
        w.destroying = true;
        w.destroyRun = run;
    }
    return w.destroyRun == run;
}

// WM_DESTROY from the top down: the window, then each child's family in
// turn, each child taken as its parent's message returns (so that a child
// destroyed meanwhile is left out). Depth-first without recursion: a deep
// family cannot exhaust the stack.
void sendDestroyMessages(const std::shared_ptr<Window> &top, unsigned long long run)
{
    std::vector<std::shared_ptr<Window>> pending{top};
    while (!pending.empty()) {
        auto w = pending.back();
        pending.pop_back();
        runOnOwnerThread(w, WM_DESTROY, 0, 0);
        std::lock_guard<std::mutex> lock(layer().mu);
        if (findLocalLocked(w->handle) != w)
            continue;
        auto children = familyLocked(*w, false);
        // Stacked highest first; the stack of pending windows takes them
        // in reverse so that the highest comes next.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            if (joinRunLocked(**it, run))
                pending.push_back(*it);
    }
}

// WM_NCDESTROY from the bottom up: every child's family before its parent,
// children in their stacking order, each window leaving the table right
// after its message. The order is taken first, so that it does not depend
// on what the procedures do meanwhile.
void finishDestroy(const std::shared_ptr<Window> &top, unsigned long long run)
{
    std::vector<std::shared_ptr<Window>> postOrder;
    {
        std::lock_guard<std::mutex> lock(layer().mu);
        std::vector<std::pair<std::shared_ptr<Window>, bool>> stack{{top, false}};
        while (!stack.empty()) {
            if (stack.back().second) {
                postOrder.push_back(stack.back().first);
                stack.pop_back();
                continue;
            }
            stack.back().second = true;
            auto children = familyLocked(*stack.back().first, false);
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                if (joinRunLocked(**it, run))
                    stack.emplace_back(*it, false);
        }
    }
    for (auto &w : postOrder) {
        runOnOwnerThread(w, WM_NCDESTROY, 0, 0);
        forgetWindow(w);
    }
}

// The windows that w owns go first, each with its own family (and the
// windows it owns in turn). Those of other threads are not destroyed here:
// they lose their owner, as on Windows.
std::vector<std::shared_ptr<Window>> takeOwnedLocked(Window &w)
{
    std::vector<std::shared_ptr<Window>> mine;
    for (auto &o : familyLocked(w, true)) {
        if (o->owner == w.owner) {
            mine.push_back(o);
        } else {
            o->ownerWindow = 0;
            windowOwnerGone(o->handle);
            if (w.linkedHere > 0)
                w.linkedHere--;
        }
    }
    return mine;
}

// The style Windows keeps for a new window: one that is no child clips its
// siblings, and an overlapped one (neither popup nor child) has a caption.
DWORD creationStyle(DWORD style, bool childStyle)
{
    if (!childStyle)
        style |= WS_CLIPSIBLINGS;
    if (!(style & (WS_POPUP | WS_CHILD)))
        style |= WS_CAPTION;
    return style;
}

// WS_EX_WINDOWEDGE is not the caller's to choose: Windows works it out
// from the frame styles.
DWORD edgeStyle(DWORD style, DWORD exStyle)
{
    bool edge = (exStyle & WS_EX_DLGMODALFRAME) ||
                (!(exStyle & WS_EX_STATICEDGE) && (style & (WS_DLGFRAME | WS_THICKFRAME)));
    return edge ? (exStyle | WS_EX_WINDOWEDGE) : (exStyle & ~DWORD(WS_EX_WINDOWEDGE));
}

} // namespace

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param)
{
    return withoutExceptions<HWND>(nullptr, [&]() -> HWND {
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
            // A parent without WS_CHILD, or with WS_CHILD | WS_POPUP, is an
            // owner: the window is top-level (broadcasts reach it, FindWindowA
            // finds it), owned by the parent's top-level window, as on Windows.
            uint32_t p = bits(parent);
            bool childStyle = (style & (WS_CHILD | WS_POPUP)) == WS_CHILD;
            if (p == kMessageParent) {
                w->kind = WindowKind::MessageOnly;
            } else if (parent == nullptr) {
                w->kind = WindowKind::TopLevel;
            } else if (auto pw = findLocalLocked(p)) {
                if (childStyle) {
                    w->kind = WindowKind::Child;
                    w->parent = pw->handle;
                    pw->linkedHere++;
                } else {
                    w->kind = WindowKind::TopLevel;
                    while (pw->kind == WindowKind::Child && pw->parent != 0) {
                        auto up = findLocalLocked(pw->parent);
                        if (!up)
                            break;
                        pw = up;
                    }
                    w->ownerWindow = pw->handle;
                    pw->linkedHere++;
                }
            } else {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            if (w->kind == WindowKind::Child)
                w->zOrder = -(++l.bottomZ); // after its elder siblings
            else
                w->zOrder = (style & WS_CHILD) ? -(++l.bottomZ) : ++l.topZ;
            w->proc = w->cls->proc;
            w->instance = instance;
            w->name = windowName ? windowName : "";
            w->extra.assign(static_cast<size_t>(w->cls->wndExtra), 0);
            w->style = static_cast<LONG>(creationStyle(style, childStyle));
            w->exStyle = static_cast<LONG>(edgeStyle(static_cast<DWORD>(w->style), exStyle));
            w->id = reinterpret_cast<LONG_PTR>(menu);
            // One process may not take every handle of the station.
            if (l.windows.size() + l.creating >= kWindowQuota) {
                SetLastError(ERROR_NO_MORE_USER_HANDLES);
                return nullptr;
            }
            l.creating++;
        }
        // Allocation may touch the station's files; done without the lock.
        // Should it throw, the window still stops counting against the quota.
        DWORD error = ERROR_NOT_ENOUGH_MEMORY;
        w->handle = withoutExceptions<uint32_t>(0, [&] { return allocateHandle(*w, error); });
        {
            Layer &l = layer();
            std::lock_guard<std::mutex> lock(l.mu);
            l.creating--;
            if (w->handle != 0) {
                l.windows[w->handle & kLow] = w;
                noteWindowsHereLocked(true);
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
    });
}

BOOL WINAPI DestroyWindow(HWND window)
{
    return withoutExceptions<BOOL>(FALSE, [&]() -> BOOL {
        auto w = ownWindow(window);
        if (!w)
            return FALSE;
        // The windows it owns go first, each with its family, those it owns in
        // turn before it: depth first over the owners, without recursion.
        struct Step {
            std::shared_ptr<Window> window;
            bool ownedDone;
            unsigned long long run;
        };
        std::vector<Step> steps;
        {
            std::lock_guard<std::mutex> lock(layer().mu);
            if (w->destroying)
                return TRUE; // already on its way out (DestroyWindow inside WM_DESTROY)
            unsigned long long run = ++layer().destroyRuns;
            joinRunLocked(*w, run);
            steps.push_back(Step{w, false, run});
        }
        while (!steps.empty()) {
            Step &step = steps.back();
            if (!step.ownedDone) {
                step.ownedDone = true;
                std::lock_guard<std::mutex> lock(layer().mu);
                auto owned = takeOwnedLocked(*step.window);
                for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
                    if ((*it)->destroying)
                        continue;
                    unsigned long long run = ++layer().destroyRuns;
                    joinRunLocked(**it, run);
                    steps.push_back(Step{*it, false, run});
                }
                continue;
            }
            Step done = step;
            steps.pop_back();
            sendDestroyMessages(done.window, done.run);
            finishDestroy(done.window, done.run);
        }
        return TRUE;
    });
}

LRESULT WINAPI DefWindowProcA(HWND window, UINT msg, WPARAM, LPARAM)
{
    return withoutExceptions<LRESULT>(0, [&]() -> LRESULT {
        switch (msg) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        default:
            return 0;
        }
    });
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

namespace {

// SetWindowLongA/SetWindowLongPtrA of GWL_STYLE or GWL_EXSTYLE, as Windows
// does it: WM_STYLECHANGING (whose procedure may change the new value),
// then the rules below, then WM_STYLECHANGED with the value kept. A
// top-level window keeps WS_CLIPSIBLINGS, a minimized one WS_MINIMIZE, and
// WS_EX_WINDOWEDGE follows the frame styles. The messages go to the
// window's own thread. Returns the old value.
bool changeStyle(HWND window, int index, DWORD requested, LONG_PTR &old)
{
    auto w = findLocal(bits(window));
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    STYLESTRUCT change{};
    {
        std::lock_guard<std::mutex> lock(layer().mu);
        change.styleOld = static_cast<DWORD>(index == GWL_STYLE ? w->style : w->exStyle);
    }
    change.styleNew = requested;
    runOnOwnerThread(w, WM_STYLECHANGING, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(&change));
    {
        std::lock_guard<std::mutex> lock(layer().mu);
        DWORD kept = change.styleNew;
        if (index == GWL_STYLE) {
            if (w->kind == WindowKind::TopLevel)
                kept |= WS_CLIPSIBLINGS;
            kept |= static_cast<DWORD>(w->style) & WS_MINIMIZE;
            old = w->style;
            w->style = static_cast<LONG>(kept);
        } else {
            kept = edgeStyle(static_cast<DWORD>(w->style), kept);
            old = w->exStyle;
            w->exStyle = static_cast<LONG>(kept);
        }
        change.styleOld = static_cast<DWORD>(old);
        change.styleNew = kept;
    }
    runOnOwnerThread(w, WM_STYLECHANGED, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(&change));
    return true;
}

bool isStyleIndex(int index)
{
    return index == GWL_STYLE || index == GWL_EXSTYLE;
}

} // namespace

LONG WINAPI GetWindowLongA(HWND window, int index)
{
    return withoutExceptions<LONG>(0, [&]() -> LONG {
        LONG_PTR old = 0;
        if (pointerSizedIndex(index)) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        return windowLong(window, index, sizeof(LONG), nullptr, old) ? static_cast<LONG>(old) : 0;
    });
}

LONG WINAPI SetWindowLongA(HWND window, int index, LONG value)
{
    return withoutExceptions<LONG>(0, [&]() -> LONG {
        LONG_PTR old = 0, v = value;
        if (pointerSizedIndex(index)) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        if (isStyleIndex(index))
            return changeStyle(window, index, static_cast<DWORD>(value), old)
                       ? static_cast<LONG>(old)
                       : 0;
        return windowLong(window, index, sizeof(LONG), &v, old) ? static_cast<LONG>(old) : 0;
    });
}

LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index)
{
    return withoutExceptions<LONG_PTR>(0, [&]() -> LONG_PTR {
        LONG_PTR old = 0;
        return windowLong(window, index, sizeof(LONG_PTR), nullptr, old) ? old : 0;
    });
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value)
{
    return withoutExceptions<LONG_PTR>(0, [&]() -> LONG_PTR {
        LONG_PTR old = 0;
        if (isStyleIndex(index))
            return changeStyle(window, index, static_cast<DWORD>(value), old) ? old : 0;
        return windowLong(window, index, sizeof(LONG_PTR), &value, old) ? old : 0;
    });
}
