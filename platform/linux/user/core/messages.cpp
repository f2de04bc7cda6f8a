// SendMessageA, SendMessageTimeoutA and PostMessageA: local windows,
// windows of other processes, and the broadcast handle.
#include "env.h"
#include "internal.h"
#include "no_throw.h"
#include "transport.h"
#include "watch_scope.h"

using namespace w32u;

namespace {

// HWND_TOPMOST ((HWND)-1) as a target broadcasts too, as on Windows.
constexpr uint32_t kTopmost = 0xFFFFFFFFu;

bool isBroadcast(uint32_t h)
{
    return h == kBroadcast || h == kTopmost;
}

// Messages from WM_USER up to 0xBFFF are private to a window class, so a
// broadcast does not hand them to strangers (the call still succeeds).
bool broadcastable(UINT msg)
{
    return msg < WM_USER || msg >= 0xC000;
}

// How long one window may hold up a broadcast.
int broadcastBoundMs()
{
    return static_cast<int>(envMs("W32_BROADCAST_TIMEOUT_MS", 5000, 600000));
}

// A send that waits serves what other threads and processes send to this
// thread meanwhile, so a peer that answers every send with a send back
// nests them on this thread's stack. Past this many waiting sends the inner
// one fails with ERROR_STACK_OVERFLOW and the outer ones unwind, long before
// the stack runs out (a level takes about 2 KiB; 128 take under 512 KiB).
constexpr int kMaxNestedSends = 128;
thread_local int t_waitingSends = 0;

struct NestedSend {
    NestedSend() { ++t_waitingSends; }
    ~NestedSend() { --t_waitingSends; }
    NestedSend(const NestedSend &) = delete;
    NestedSend &operator=(const NestedSend &) = delete;
};

// One send to one window, local or remote; timeoutMs < 0 waits without limit.
LRESULT sendOne(uint32_t h, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, int timeoutMs,
                SendOutcome &outcome)
{
    auto w = findLocal(h);
    if (w && w->owner == currentQueue())
        return sendLocal(w, msg, wParam, lParam, false, outcome, timeoutMs, flags);
    if (t_waitingSends >= kMaxNestedSends) {
        outcome = SendOutcome::TooDeep;
        return 0;
    }
    if (timeoutMs == 0 && !w) {
        // Run out before the call: nothing goes out.
        outcome = IsWindow(toHwnd(h)) ? SendOutcome::TimedOut : SendOutcome::NoWindow;
        return 0;
    }
    NestedSend nested;
    if (w)
        return sendLocal(w, msg, wParam, lParam, false, outcome, timeoutMs, flags);
    ThreadQueue &q = *currentQueue();
    WhileBlocked serveSent{q.sendEp, [&q] { return serveSentMessages(q); }};
    return ipcSend(h, msg, wParam, lParam, flags, timeoutMs, serveSent, outcome);
}

void reportOutcome(SendOutcome outcome)
{
    switch (outcome) {
    case SendOutcome::Done:
        break;
    case SendOutcome::NoWindow:
    case SendOutcome::Failed:
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        break;
    case SendOutcome::BadParameter:
        SetLastError(ERROR_INVALID_PARAMETER);
        break;
    case SendOutcome::NoResources:
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        break;
    case SendOutcome::TimedOut:
    case SendOutcome::Hung:
        SetLastError(ERROR_TIMEOUT);
        break;
    case SendOutcome::TooDeep:
        SetLastError(ERROR_STACK_OVERFLOW);
        break;
    }
}

// Every top-level window of the station in turn, each bounded in time.
void broadcast(UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, int timeoutMs)
{
    if (!broadcastable(msg))
        return;
    BroadcastScope watched;
    for (const WindowEntry &e : windowsOfKind(WindowKind::TopLevel)) {
        SendOutcome outcome;
        sendOne(e.handle, msg, wParam, lParam, flags, timeoutMs, outcome);
    }
}

// Messages whose lParam points at the sender's memory, which lives only as
// long as a send: they cannot wait in a queue. WM_DEVICECHANGE carries a
// structure exactly when bit 0x8000 of wParam is set.
bool syncOnly(UINT msg, WPARAM wParam)
{
    return msg == WM_COPYDATA || (msg == WM_DEVICECHANGE && (wParam & 0x8000) != 0);
}

// A local post; a queue at its quota refuses it, as on Windows.
BOOL postOrRefuse(ThreadQueue &q, uint32_t hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (postLocked(q, hwnd, msg, wParam, lParam))
        return TRUE;
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
}

} // namespace

LRESULT WINAPI SendMessageA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return withoutExceptions<LRESULT>(0, [&]() -> LRESULT {
        uint32_t h = bits(window);
        if (isBroadcast(h)) {
            // A window already hung is skipped at once rather than after the bound.
            broadcast(msg, wParam, lParam, SMTO_ABORTIFHUNG, broadcastBoundMs());
            return 1;
        }
        if (h == 0 || h == kMessageParent) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        SendOutcome outcome;
        LRESULT r = sendOne(h, msg, wParam, lParam, SMTO_NORMAL, -1, outcome);
        reportOutcome(outcome);
        return outcome == SendOutcome::Done ? r : 0;
    });
}

LRESULT WINAPI SendMessageTimeoutA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                                   UINT timeoutMs, PDWORD_PTR result)
{
    return withoutExceptions<LRESULT>(0, [&]() -> LRESULT {
        if (result)
            *result = 0;
        // Windows NT reads the time-out as signed: 0 waits without limit, and
        // 0x80000000 and above have run out before the call.
        int limit = timeoutMs == 0 ? -1 : static_cast<int>(timeoutMs);
        if (flags & SMTO_NOTIMEOUTIFNOTHUNG)
            limit = -1;
        if (limit < -1)
            limit = 0;
        uint32_t h = bits(window);
        if (isBroadcast(h)) {
            broadcast(msg, wParam, lParam, flags, limit);
            return 1;
        }
        if (h == 0 || h == kMessageParent) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        SendOutcome outcome;
        LRESULT r = sendOne(h, msg, wParam, lParam, flags, limit, outcome);
        reportOutcome(outcome);
        if (outcome != SendOutcome::Done)
            return 0;
        if (result)
            *result = static_cast<DWORD_PTR>(r);
        return 1;
    });
}

BOOL WINAPI PostMessageA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return withoutExceptions<BOOL>(FALSE, [&]() -> BOOL {
        uint32_t h = bits(window);
        if (syncOnly(msg, wParam)) {
            SetLastError(ERROR_MESSAGE_SYNC_ONLY);
            return FALSE;
        }
        if (isBroadcast(h)) {
            BroadcastScope watched;
            if (broadcastable(msg))
                for (const WindowEntry &e : windowsOfKind(WindowKind::TopLevel))
                    PostMessageA(toHwnd(e.handle), msg, wParam, lParam);
            return TRUE;
        }
        if (h == 0) {
            // A post without a window goes to the calling thread's own queue.
            std::lock_guard<std::mutex> lock(layer().mu);
            return postOrRefuse(*currentQueue(), 0, msg, wParam, lParam);
        }
        {
            std::lock_guard<std::mutex> lock(layer().mu);
            if (auto w = findLocalLocked(h)) {
                if (w->owner->gone) {
                    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                    return FALSE;
                }
                return postOrRefuse(*w->owner, w->handle, msg, wParam, lParam);
            }
        }
        PostOutcome outcome = h == kMessageParent ? PostOutcome::NoWindow
                                                  : ipcPost(h, msg, wParam, lParam);
        if (outcome == PostOutcome::Posted)
            return TRUE;
        SetLastError(outcome == PostOutcome::QueueFull ? ERROR_NOT_ENOUGH_QUOTA
                                                       : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    });
}
