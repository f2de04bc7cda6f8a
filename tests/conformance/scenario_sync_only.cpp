// Messages that cannot wait in a queue: their lParam points at the sender's
// memory, so PostMessageA refuses them with ERROR_MESSAGE_SYNC_ONLY (1159),
// to a window, to the thread and as a broadcast. WM_DEVICECHANGE carries a
// pointer only when bit 0x8000 of wParam is set. DispatchMessageA runs only
// the calling thread's windows: a message for another thread's window fails
// with the same error.
#include "conformance.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace conformance_test;

namespace {

// The class name registered once in syncOnlyMain and used by makeWindow for the windows of both
// threads.
const char kClass[] = "conformance_sync_only";
// Counts messages of WM_USER and above that reached countingProc; dispatches resets it before each
// DispatchMessageA, so the printed count tells whether the procedure ran for that one call.
int delivered = 0;

LRESULT CALLBACK countingProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Only WM_USER and above are counted, so the creation and destruction messages that the system
    // sends never change the count.
    if (msg >= WM_USER)
        ++delivered;
    return DefWindowProcA(window, msg, wParam, lParam);
}

HWND makeWindow(HWND parent)
{
    // Zero style and size with parent HWND_MESSAGE gives a message-only window that is never
    // shown.
    return CreateWindowExA(0, kClass, "sync only", 0, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
}

void posts(HWND window)
{
    // Each row is posted with lParam 0, so any refusal comes from the message and wParam alone:
    // 0x8000 and 0x8004 have the pointer bit set, 0x0007 does not, and WM_USER carries no pointer
    // at all.
    const struct {
        const char *name;
        UINT msg;
        WPARAM wParam;
    } rows[] = {
        {"WM_DEVICECHANGE 0x8000", WM_DEVICECHANGE, 0x8000},
        {"WM_DEVICECHANGE 0x8004", WM_DEVICECHANGE, 0x8004},
        {"WM_DEVICECHANGE 0x0007", WM_DEVICECHANGE, 0x0007},
        {"WM_COPYDATA", WM_COPYDATA, 0},
        {"WM_USER", WM_USER, 0},
    };
    // A null target posts to the calling thread's queue instead of to a window.
    const struct {
        const char *name;
        HWND target;
    } targets[] = {{"the window", window}, {"the thread", nullptr}};
    for (const auto &t : targets) {
        for (const auto &row : rows) {
            // Cleared first so that a failure which sets no error prints 0 rather than an earlier
            // code.
            SetLastError(0);
            BOOL ok = PostMessageA(t.target, row.msg, row.wParam, 0);
            say("PostMessageA to %s, %s -> %d, error %lu\n", t.name, row.name, ok,
                static_cast<unsigned long>(ok ? 0 : GetLastError()));
        }
    }
    SetLastError(0);
    BOOL ok = PostMessageA(HWND_BROADCAST, WM_DEVICECHANGE, 0x8000, 0);
    say("PostMessageA to HWND_BROADCAST, WM_DEVICECHANGE 0x8000 -> %d, error %lu\n", ok,
        static_cast<unsigned long>(ok ? 0 : GetLastError()));
    MSG msg;
    // Removes whatever was accepted without dispatching it, so none of these posts reaches
    // countingProc or stays queued.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// A window of another thread, alive until release() (bounded).
class OtherThreadWindow {
public:
    OtherThreadWindow()
    {
        // The window is created on the new thread so that it belongs to that thread; the handle is
        // published under the mutex, and the thread then waits for release before destroying the
        // window itself.
        thread_ = std::thread([this] {
            HWND made = makeWindow(HWND_MESSAGE);
            {
                std::unique_lock<std::mutex> lock(mu_);
                window_ = made;
                ready_ = true;
                cv_.notify_all();
                // Bounded to 30 seconds, so the thread ends even if released_ is never set.
                cv_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
            }
            DestroyWindow(made);
        });
        std::unique_lock<std::mutex> lock(mu_);
        // If ready_ is not set within 30 seconds, the constructor returns anyway and window() may
        // be null.
        cv_.wait_for(lock, std::chrono::seconds(30), [this] { return ready_; });
    }
    ~OtherThreadWindow()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            released_ = true;
            cv_.notify_all();
        }
        // Joining after setting released_ means the window is destroyed on its own thread before
        // the members go away.
        thread_.join();
    }
    OtherThreadWindow(const OtherThreadWindow &) = delete;
    OtherThreadWindow &operator=(const OtherThreadWindow &) = delete;
    HWND window() const { return window_; }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    // ready_ and released_ are read and written only under mu_; window_ is written under it before
    // ready_ is set.
    bool ready_ = false, released_ = false;
    HWND window_ = nullptr;
    std::thread thread_;
};

void dispatches(HWND own)
{
    // Kept alive to the end of dispatches, so the other thread's window exists through all three
    // rows.
    OtherThreadWindow other;
    // Destroyed at once, leaving a handle that no longer names a window.
    HWND destroyed = makeWindow(HWND_MESSAGE);
    DestroyWindow(destroyed);
    const struct {
        const char *name;
        HWND target;
    } rows[] = {
        {"the thread's own window", own},
        {"another thread's window", other.window()},
        {"a destroyed window", destroyed},
    };
    for (const auto &row : rows) {
        // Fields in order: hwnd, message, wParam, lParam, time, pt; WM_USER+1 is counted only if
        // DispatchMessageA calls countingProc.
        MSG msg{row.target, WM_USER + 1, 0, 0, 0, {0, 0}};
        delivered = 0;
        // The error is printed whatever the result, so clearing it shows only what this dispatch
        // set.
        SetLastError(0);
        LRESULT result = DispatchMessageA(&msg);
        say("DispatchMessageA for %s -> %ld, procedure ran %d, error %lu\n", row.name,
            static_cast<long>(result), delivered, static_cast<unsigned long>(GetLastError()));
    }
}

int syncOnlyMain(const std::vector<std::string> &)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = countingProc;
    wc.lpszClassName = kClass;
    RegisterClassA(&wc);
    HWND window = makeWindow(HWND_MESSAGE);
    // The result of RegisterClassA is not checked; a failed registration shows up here as a null
    // window.
    if (!window)
        return 1;
    posts(window);
    dispatches(window);
    DestroyWindow(window);
    return 0;
}

} // namespace

CONFORMANCE_SCENARIO(sync_only, syncOnlyMain, nullptr);
