/*
 * Runs the benchmark receiver and times pings against it. The sender starts this program again
 * with --receiver=name and polls FindWindowA for that class and name. runReceiver pumps messages
 * until benchQuit posts the quit. receiverProc offers each message to the extra handler first and
 * answers benchPing with wParam + 1.
 */
#include "receiver.h"

#include "bench_harness.h"

#include <cstdio>

namespace zabench {
namespace {

const char className[] = "zaBenchReceiver";
ExtraHandler extraHandler = nullptr;

LRESULT CALLBACK receiverProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (extraHandler && extraHandler(window, msg, wParam, lParam, &result))
        return result;
    switch (msg) {
    case benchPing:
        return static_cast<LRESULT>(wParam + 1);
    case benchQuit:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, msg, wParam, lParam);
    }
}

} // namespace

int runReceiver(const char *windowName, ExtraHandler extra)
{
    // A file-level global set before the window exists, so messages sent during CreateWindowExA
    // already reach the extra handler.
    extraHandler = extra;
    pinPeer();
    WNDCLASSA wc{};
    wc.lpfnWndProc = receiverProc;
    wc.lpszClassName = className;
    if (!RegisterClassA(&wc)) {
        std::fprintf(stderr, "bench receiver: RegisterClassA failed (%lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    HWND window =
        CreateWindowExA(0, className, windowName, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "bench receiver: CreateWindowExA failed (%lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    DestroyWindow(window);
    return 0;
}

std::string receiverName()
{
    return "za-bench-receiver-" + std::to_string(GetCurrentProcessId());
}

HWND findReceiver(const char *windowName, int timeoutMs)
{
    const double deadline = nowSeconds() + timeoutMs / 1000.0;
    for (;;) {
        if (HWND window = FindWindowA(className, windowName))
            return window;
        if (nowSeconds() > deadline) {
            std::fprintf(stderr, "bench: the receiver's window did not appear within %d ms\n",
                         timeoutMs);
            return nullptr;
        }
        // Polls every 5 ms; past the deadline it gives up with null.
        Sleep(5);
    }
}

double sendRoundTrips(HWND target, int n, bool &wrong)
{
    const double start = nowSeconds();
    for (int i = 0; i < n; ++i) {
        // Ping 3 must come back as 4; a lost message's 0 or any other value only sets wrong, and
        // the loop keeps going.
        if (SendMessageA(target, benchPing, static_cast<WPARAM>(i), 0) != i + 1)
            wrong = true;
    }
    return (nowSeconds() - start) / n;
}

ReceiverPeer::ReceiverPeer() : name(receiverName()), peer(selfProgram(), {"--receiver=" + name})
{
    // A peer that failed to start leaves window null, which the benchmarks check.
    if (peer.started())
        window = findReceiver(name.c_str(), 20000);
}

} // namespace zabench
