// SendMessageTimeoutA's time-out as Windows NT reads it: 0 waits without
// limit, the value is signed (0x80000000 and above have run out before the
// call), and a send that times out before the receiving thread took it is
// withdrawn, never delivered later; between threads of one process and
// between processes alike. 0xFFFFFFFF (INFINITE) is left out: Wine waits
// without limit for it.
#include "conformance.h"

#include "peer_link.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace conformance_test;

namespace {

enum : UINT {
    MSG_RECORD = WM_USER + 1, // the other thread records wParam, returns wParam + 100
    MSG_SLOW = WM_USER + 2,   // the peer sleeps 200 ms, returns 7
    MSG_COUNT = WM_USER + 3,  // the peer counts it
    MSG_HOW_MANY = WM_USER + 4,
    MSG_BUSY = WM_USER + 5,   // the peer says it is inside, then sleeps 300 ms
    MSG_INSIDE = WM_USER + 6, // peer -> main, posted: it is inside MSG_BUSY
};

std::vector<WPARAM> recorded; // written by the other thread only while main waits
std::atomic<bool> startPumping{false};
std::atomic<bool> peerInside{false};
HWND peerMain = nullptr; // the peer's copy of the main window

LRESULT CALLBACK recordProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == MSG_RECORD) {
        recorded.push_back(wParam);
        return static_cast<LRESULT>(wParam + 100);
    }
    return DefWindowProcA(window, msg, wParam, lParam);
}

const char *errorName(DWORD error)
{
    switch (error) {
    case 0:
        return "none";
    case ERROR_TIMEOUT:
        return "ERROR_TIMEOUT";
    case ERROR_INVALID_WINDOW_HANDLE:
        return "ERROR_INVALID_WINDOW_HANDLE";
    default:
        return "other";
    }
}

void timedSend(const char *what, HWND target, UINT msg, WPARAM wParam, UINT timeout)
{
    DWORD_PTR result = 0xDEAD;
    SetLastError(0);
    LRESULT ok = SendMessageTimeoutA(target, msg, wParam, 0, SMTO_NORMAL, timeout, &result);
    DWORD error = GetLastError();
    say("%s, time-out 0x%08x -> %ld, result %lu, error %s\n", what, timeout, static_cast<long>(ok),
        static_cast<unsigned long>(result), ok ? "-" : errorName(error));
}

// A window of another thread that takes nothing until told to, then serves
// its queue until WM_QUIT.
class OtherThread {
public:
    bool start()
    {
        thread_ = std::thread([this] {
            window_ = CreateWindowExA(0, "conformance_timeouts", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, nullptr, nullptr);
            created_ = true;
            while (!startPumping)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Late on purpose: a send without limit waits for this.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            MSG msg;
            while (GetMessageA(&msg, nullptr, 0, 0) > 0)
                DispatchMessageA(&msg);
            DestroyWindow(window_);
        });
        while (!created_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return window_ != nullptr;
    }
    void finish()
    {
        PostMessageA(window_, WM_QUIT, 0, 0);
        thread_.join();
    }
    HWND window() const { return window_; }

private:
    std::thread thread_;
    std::atomic<bool> created_{false};
    HWND window_ = nullptr;
};

void betweenThreads()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = recordProc;
    wc.lpszClassName = "conformance_timeouts";
    RegisterClassA(&wc);

    HWND own = CreateWindowExA(0, "conformance_timeouts", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               nullptr, nullptr);
    say("to a window of this thread (called at once, whatever the time-out)\n");
    timedSend("  send", own, MSG_RECORD, 1, 0);
    timedSend("  send", own, MSG_RECORD, 2, 0x80000000u);
    timedSend("  send", own, MSG_RECORD, 3, 0xFFFFFFFEu);
    say("  the procedure ran for:");
    for (WPARAM w : recorded)
        say(" %lu", static_cast<unsigned long>(w));
    say("\n");
    recorded.clear();
    DestroyWindow(own);

    OtherThread other;
    if (!other.start()) {
        say("cannot create the other thread's window\n");
        return;
    }
    say("to a window of another thread that takes nothing yet\n");
    timedSend("  send", other.window(), MSG_RECORD, 11, 0x80000000u);
    timedSend("  send", other.window(), MSG_RECORD, 12, 0xFFFFFFFEu);
    timedSend("  send", other.window(), MSG_RECORD, 13, 50);
    say("the other thread starts serving after a while\n");
    startPumping = true;
    timedSend("  send", other.window(), MSG_RECORD, 14, 0);
    other.finish();
    say("  the other thread's procedure ran for:");
    for (WPARAM w : recorded)
        say(" %lu", static_cast<unsigned long>(w));
    say("\n");
}

void betweenProcesses()
{
    PeerLink link;
    Handler mainHandler = [](HWND, UINT msg, WPARAM, LPARAM, LRESULT *result) {
        if (msg != MSG_INSIDE)
            return false;
        peerInside = true;
        *result = 0;
        return true;
    };
    if (!link.start("send_timeouts", mainHandler))
        return;
    say("to a window of another process\n");
    timedSend("  a slow procedure", link.peerWindow(), MSG_SLOW, 0, 0);
    // The sends that have run out are made while the peer is inside a
    // procedure, so that it cannot take one before it is withdrawn: an idle
    // peer sometimes does under Wine, which is timing, not the rule. One
    // that went through anyway is counted once the peer is free.
    std::thread busy([&link] { SendMessageA(link.peerWindow(), MSG_BUSY, 0, 0); });
    if (!pumpUntil([] { return peerInside.load(); }, 10000))
        say("  the peer did not say it was busy\n");
    timedSend("  send", link.peerWindow(), MSG_COUNT, 0, 0x80000000u);
    timedSend("  send", link.peerWindow(), MSG_COUNT, 0, 0xFFFFFFFEu);
    busy.join();
    LRESULT count = SendMessageA(link.peerWindow(), MSG_HOW_MANY, 0, 0);
    say("  the peer's procedure ran for %ld of them\n", static_cast<long>(count));
    say("peer exit code %d\n", link.finish());
}

int sendTimeoutsMain(const std::vector<std::string> &)
{
    betweenThreads();
    betweenProcesses();
    return 0;
}

int sendTimeoutsPeer(const std::vector<std::string> &args)
{
    static int counted = 0;
    peerMain = mainWindowOf(args);
    Handler handler = [](HWND, UINT msg, WPARAM, LPARAM, LRESULT *result) {
        switch (msg) {
        case MSG_SLOW:
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            *result = 7;
            return true;
        case MSG_COUNT:
            ++counted;
            *result = 1;
            return true;
        case MSG_HOW_MANY:
            *result = counted;
            return true;
        case MSG_BUSY:
            PostMessageA(peerMain, MSG_INSIDE, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            *result = 1;
            return true;
        default:
            return false;
        }
    };
    return runPeer(args, handler);
}

} // namespace

CONFORMANCE_SCENARIO(send_timeouts, sendTimeoutsMain, sendTimeoutsPeer);
