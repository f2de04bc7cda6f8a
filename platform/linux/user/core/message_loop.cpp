// The thread's message loop: GetMessageA, PeekMessageA, DispatchMessageA,
// and the hooks that let a foreign event loop (Qt) drive it.
#include "clock.h"
#include "internal.h"
#include "no_throw.h"
#include "pump.h"

#include <w32layer.h>

#include <unistd.h>

using namespace w32u;

namespace {

constexpr uint32_t kThreadOnlyFilter = 0xFFFFFFFFu; // hWnd == (HWND)-1

bool inRange(UINT msg, UINT lo, UINT hi)
{
    return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi);
}

// Finds the first posted message that the filter lets through; messages for
// windows destroyed since they were posted are dropped on the way, but for
// WM_QUIT, which stays for the thread.
bool takePostedLocked(ThreadQueue &q, uint32_t filter, UINT lo, UINT hi, bool remove, MSG &out)
{
    for (auto it = q.posted.begin(); it != q.posted.end();) {
        if (it->hwnd != 0 && !findLocalLocked(it->hwnd)) {
            if (it->msg == WM_QUIT)
                keepQuitLocked(q, *it);
            it = q.posted.erase(it);
            continue;
        }
        bool hwndOk = filter == 0 ||
                      (filter == kThreadOnlyFilter ? it->hwnd == 0 : it->hwnd == filter);
        if (hwndOk && inRange(it->msg, lo, hi)) {
            out = MSG{toHwnd(it->hwnd), it->msg, it->wParam, it->lParam, it->time, {0, 0}};
            if (remove)
                q.posted.erase(it);
            q.updateWakeLocked();
            return true;
        }
        ++it;
    }
    q.updateWakeLocked();
    return false;
}

} // namespace

// The first WM_QUIT kept stays, and one from PostQuitMessage before it, as
// on Windows: later ones for destroyed windows do not replace its code.
void w32u::keepQuitLocked(ThreadQueue &q, const PostedMessage &quit)
{
    if (q.quitPosted)
        return;
    q.quitPosted = true;
    q.quitCode = static_cast<int>(quit.wParam);
}

namespace {

bool takeQuitLocked(ThreadQueue &q, bool remove, MSG &out)
{
    if (!q.quitPosted)
        return false;
    out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, tickCount(), {0, 0}};
    if (remove)
        q.quitPosted = false;
    return true;
}

// Resolves a window filter to the full handle posted messages carry; false
// when it names no window of this process. As on Windows, -1, 1
// (HWND_BOTTOM) and 0xFFFF (HWND_BROADCAST) take only what was posted
// without a window.
bool resolveFilter(HWND window, uint32_t &filter)
{
    filter = bits(window);
    if (filter == 1 || filter == kBroadcast)
        filter = kThreadOnlyFilter;
    if (filter == 0 || filter == kThreadOnlyFilter)
        return true;
    auto w = findLocal(filter);
    if (!w)
        return false;
    filter = w->handle;
    return true;
}

} // namespace

BOOL WINAPI GetMessageA(MSG *msg, HWND window, UINT filterMin, UINT filterMax)
{
    return withoutExceptions<BOOL>(-1, [&]() -> BOOL {
        uint32_t filter;
        if (msg == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        if (!resolveFilter(window, filter)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        ThreadQueue &q = *currentQueue();
        for (;;) {
            serveSentMessages(q);
            noteRetrieved(q);
            {
                std::lock_guard<std::mutex> lock(layer().mu);
                if (takePostedLocked(q, filter, filterMin, filterMax, true, *msg))
                    return msg->message != WM_QUIT;
                if (takeQuitLocked(q, true, *msg))
                    return FALSE;
            }
            waitForAnything(q);
        }
    });
}

BOOL WINAPI PeekMessageA(MSG *msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMsg)
{
    return withoutExceptions<BOOL>(FALSE, [&]() -> BOOL {
        uint32_t filter;
        if (msg == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (!resolveFilter(window, filter)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        ThreadQueue &q = *currentQueue();
        serveSentMessages(q);
        noteRetrieved(q);
        bool remove = (removeMsg & PM_REMOVE) != 0;
        std::lock_guard<std::mutex> lock(layer().mu);
        if (takePostedLocked(q, filter, filterMin, filterMax, remove, *msg))
            return TRUE;
        return takeQuitLocked(q, remove, *msg) ? TRUE : FALSE;
    });
}

BOOL WINAPI TranslateMessage(const MSG *)
{
    return withoutExceptions<BOOL>(FALSE, [&]() -> BOOL {
        return FALSE; // no keyboard input reaches these windows
    });
}

LRESULT WINAPI DispatchMessageA(const MSG *msg)
{
    return withoutExceptions<LRESULT>(0, [&]() -> LRESULT {
        if (msg == nullptr || msg->hwnd == nullptr)
            return 0;
        // Only the calling thread's windows: a window of another thread or
        // process would need a send, which a dispatch is not.
        auto w = findLocal(bits(msg->hwnd));
        if (!w) {
            SetLastError(IsWindow(msg->hwnd) ? ERROR_MESSAGE_SYNC_ONLY : ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->owner != currentQueue()) {
            SetLastError(ERROR_MESSAGE_SYNC_ONLY);
            return 0;
        }
        return callProc(w, msg->message, msg->wParam, msg->lParam, false);
    });
}

void WINAPI PostQuitMessage(int exitCode)
{
    withoutExceptions([&] {
        ThreadQueue &q = *currentQueue();
        std::lock_guard<std::mutex> lock(layer().mu);
        q.quitPosted = true;
        q.quitCode = exitCode;
        uint64_t one = 1;
        // Wakes a GetMessageA that waits on this thread (from a signal-free path).
        (void)!write(q.newPostFd, &one, sizeof one);
    });
}

int w32EventFd(void)
{
    return withoutExceptions<int>(-1, [&]() -> int { return currentQueue()->loopEp; });
}

int w32DispatchPending(void)
{
    return withoutExceptions<int>(0, [&]() -> int {
        ThreadQueue &q = *currentQueue();
        int handled = serveSentMessages(q);
        // Stamped after serving: a frame read in this round no longer counts
        // as waiting for this thread.
        noteRetrieved(q);
        // Only what waits now: a procedure that posts again is served next time,
        // and the descriptor stays readable for it.
        size_t pending;
        {
            std::lock_guard<std::mutex> lock(layer().mu);
            pending = q.posted.size();
        }
        for (size_t i = 0; i < pending; ++i) {
            MSG msg;
            {
                std::lock_guard<std::mutex> lock(layer().mu);
                if (!takePostedLocked(q, 0, 0, 0, true, msg))
                    break;
            }
            DispatchMessageA(&msg);
            ++handled;
            handled += serveSentMessages(q);
        }
        return handled;
    });
}
