// A peer that nests endlessly: it answers every send with a send back, or
// every bridge reply with a new bridge request. Past the stated depth the
// innermost send (or request) is refused, everything above it unwinds, and
// both processes live on and go on talking.
#include <windows.h>

#include <gtest/gtest.h>

#include <vornwm32.h>

#include "za_test/child_process.h"
#include "za_test/debug_capture.h"
#include "za_test/pump.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

constexpr UINT kNest = WM_USER + 1;  // send kNest back to window wParam
constexpr UINT kPing = WM_USER + 2;  // returns 42
constexpr UINT kRelay = WM_USER + 3; // replayed through the bridge
constexpr int kMaxNestedSends = 128; // the layer's bound, as its docs state it
const char kPeerVariable[] = "W32_NESTING_PEER";

// --- the peer ---------------------------------------------------------------

LRESULT CALLBACK peerProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case kNest:
        return SendMessageA(reinterpret_cast<HWND>(wParam), kNest, reinterpret_cast<WPARAM>(window),
                            0) +
               1;
    case kPing:
        return 42;
    case WM_COPYDATA:
        // Every request and every reply is answered with a new request.
        bridgeSend(window, reinterpret_cast<HWND>(wParam), kRelay, 0, 7, 0, 0);
        return 1;
    default:
        return DefWindowProcA(window, msg, wParam, lParam);
    }
}

int runPeer()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = peerProc;
    wc.lpszClassName = "NestingPeer";
    RegisterClassA(&wc);
    HWND self = CreateWindowExA(0, "NestingPeer", "nesting peer", 0, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
    if (!self)
        return 3;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    DestroyWindow(self);
    return 0;
}

const int peerExit = [] {
    if (getenv(kPeerVariable))
        exit(runPeer());
    return 0;
}();

// --- this side --------------------------------------------------------------

HWND g_peer = nullptr;
int g_depth = 0, g_deepest = 0;
DWORD g_innermostError = 0;
uintptr_t g_firstFrame = 0, g_deepestFrame = 0; // stack addresses, for the figure

void noteLevel()
{
    ++g_depth;
    int here = 0;
    uintptr_t frame = reinterpret_cast<uintptr_t>(&here);
    if (g_depth == 1)
        g_firstFrame = frame;
    if (g_depth > g_deepest) {
        g_deepest = g_depth;
        g_deepestFrame = frame;
    }
}

LRESULT CALLBACK ownProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case kNest: {
        noteLevel();
        SetLastError(0);
        LRESULT r = SendMessageA(g_peer, kNest, reinterpret_cast<WPARAM>(window), 0);
        if (r == 0 && g_innermostError == 0)
            g_innermostError = GetLastError();
        --g_depth;
        return r + 1;
    }
    case kRelay:
        return 1;
    case WM_COPYDATA:
        noteLevel();
        bridgeReceive(window, reinterpret_cast<HWND>(wParam),
                      reinterpret_cast<const COPYDATASTRUCT *>(lParam));
        --g_depth;
        return 1;
    default:
        return DefWindowProcA(window, msg, wParam, lParam);
    }
}

class Nesting : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_depth = g_deepest = 0;
        g_innermostError = 0;
        WNDCLASSA wc{};
        wc.lpfnWndProc = ownProc;
        wc.lpszClassName = "NestingOwn";
        RegisterClassA(&wc);
        own_ = CreateWindowExA(0, "NestingOwn", "nesting test", 0, 0, 0, 0, 0, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_NE(own_, nullptr);
        std::string variable = std::string(kPeerVariable) + "=1";
        ASSERT_TRUE(peer_.startSelf({}, {variable}));
        // The bound only turns a peer that never comes up into a failure.
        ASSERT_TRUE(za_test::pumpUntil(
            [] { return (g_peer = FindWindowA("NestingPeer", "nesting peer")) != nullptr; }));
    }
    void TearDown() override
    {
        if (g_peer)
            PostMessageA(g_peer, WM_QUIT, 0, 0);
        EXPECT_EQ(peer_.wait(10000), 0);
        DestroyWindow(own_);
        UnregisterClassA("NestingOwn", nullptr);
        g_peer = nullptr;
    }
    void report(const char *what)
    {
        printf("%s: %d levels on this side, about %zu bytes of stack each\n", what, g_deepest,
               g_deepest > 1 ? (g_firstFrame - g_deepestFrame) / (g_deepest - 1) : size_t{0});
    }

    HWND own_ = nullptr;
    za_test::ChildProcess peer_;
};

TEST_F(Nesting, SendsNestedPastTheBoundFailAndUnwind)
{
    SetLastError(0);
    LRESULT r = SendMessageA(g_peer, kNest, reinterpret_cast<WPARAM>(own_), 0);
    report("plain sends");
    // Our procedure ran 128 deep; the send it made there was refused, and
    // every level above adds one on either side on the way out.
    EXPECT_EQ(g_deepest, kMaxNestedSends);
    EXPECT_EQ(r, 2 * kMaxNestedSends);
    EXPECT_EQ(g_innermostError, static_cast<DWORD>(ERROR_STACK_OVERFLOW));
    EXPECT_EQ(g_depth, 0);
    // Both sides go on as before.
    EXPECT_EQ(SendMessageA(g_peer, kPing, 0, 0), 42);
    r = SendMessageA(g_peer, kNest, reinterpret_cast<WPARAM>(own_), 0);
    EXPECT_EQ(r, 2 * kMaxNestedSends);
}

TEST_F(Nesting, BridgeRequestsNestedPastTheBoundAreRefusedAndUnwind)
{
    za_test::DebugCapture debug;
    bridgeSend(own_, g_peer, kRelay, 0, 1, 0, 0);
    report("bridge requests");
    // 64 requests handled one inside the other; the next one was refused.
    EXPECT_EQ(g_deepest, bridgeMaxNesting + 1);
    EXPECT_EQ(g_depth, 0);
    EXPECT_NE(debug.text().find("refused request 0x0403 nested 64 deep"), std::string::npos)
        << debug.text();
    // Both sides go on as before.
    EXPECT_EQ(SendMessageA(g_peer, kPing, 0, 0), 42);
}

} // namespace
