// HWND_BROADCAST: who gets a broadcast, and how long one window may hold it.
#include "ipc_fixture.h"

#include "za_test/release_after.h"

#include <w32layer.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <thread>

namespace platform_test {
namespace {

TEST_F(IpcTest, BroadcastReachesTopLevelWindowsOnly)
{
    auto &a = startPeer("peerA");
    auto &b = startPeer("peerB");
    received.clear();
    EXPECT_EQ(send(HWND_BROADCAST, peer::kBroadcast, 5, 0), 1);
    EXPECT_EQ(send(a.top, peer::kCounts, 0, 0), 1); // top-level 1, message-only 0
    EXPECT_EQ(send(b.top, peer::kCounts, 0, 0), 1);
    ASSERT_EQ(received.size(), 1u); // this process's own top-level window too
    EXPECT_EQ(received[0].msg, peer::kBroadcast);

    // Class-private numbers reach nobody, and the call still succeeds.
    EXPECT_EQ(send(HWND_BROADCAST, peer::kPrivateBroadcast, 0, 0), 1);
    EXPECT_TRUE(PostMessageA(HWND_BROADCAST, peer::kPrivateBroadcast, 0, 0));
    EXPECT_EQ(send(a.top, peer::kCounts, 0, 0), 1);
    EXPECT_EQ(send(b.top, peer::kCounts, 0, 0), 1);
    EXPECT_EQ(received.size(), 1u);
}

// A window busy in its procedure holds a broadcast for the bound (300 ms;
// the hung threshold stays at its 5 s, so only the bound can end the wait).
// It is released at three times the bound: a broadcast that returned first
// kept to it, one that waited longer returns only after the release.
TEST_F(IpcTest, AHungWindowHoldsABroadcastOnlyForTheBound)
{
    constexpr int kBoundMs = 300;
    za_test::ScopedEnv bound("W32_BROADCAST_TIMEOUT_MS", std::to_string(kBoundMs).c_str());
    auto &hung = startPeer("peerHung");
    auto &fine = startPeer("peerFine");
    ASSERT_TRUE(PostMessageA(hung.top, peer::kHang, 0, 60000));
    ASSERT_TRUE(waitForMarker(station_->path(), hung.pid));
    {
        const std::string station = station_->path();
        const int pid = hung.pid;
        za_test::ReleaseAfter release(3 * kBoundMs, [station, pid] { releaseHang(station, pid); });
        EXPECT_EQ(send(HWND_BROADCAST, peer::kBroadcast, 0, 0), 1);
        EXPECT_FALSE(release.released()) << "the broadcast waited for the busy window";
    }
    EXPECT_EQ(send(fine.top, peer::kCounts, 0, 0), 1);
    // Released, the window serves again.
    EXPECT_EQ(send(hung.top, peer::kAdd, 2, 3), 5);
}

} // namespace
} // namespace platform_test
