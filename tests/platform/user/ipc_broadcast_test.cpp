// HWND_BROADCAST, SendMessageTimeoutA and hung receivers.
#include "ipc_fixture.h"

#include <w32layer.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <thread>

namespace ustest {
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

// The hung window stays busy for 20 s against a bound of 300 ms. The check
// is the order of events, not a time: the broadcast must have returned (and
// reached the other window) while the hung one was still busy.
TEST_F(IpcTest, AHungWindowHoldsABroadcastOnlyForTheBound)
{
    za_test::ScopedEnv bound("W32_BROADCAST_TIMEOUT_MS", "300");
    auto &hung = startPeer("peerHung");
    auto &fine = startPeer("peerFine");
    ASSERT_TRUE(PostMessageA(hung.top, peer::kHang, 0, 20000));
    ASSERT_TRUE(waitForMarker(station_->path(), hung.pid));
    long long start = nowMs();
    EXPECT_EQ(send(HWND_BROADCAST, peer::kBroadcast, 0, 0), 1);
    long long took = nowMs() - start;
    EXPECT_FALSE(hangEnded(station_->path(), hung.pid)) << "the broadcast waited for the hung window";
    printf("broadcast past a hung window took %lld ms (bound 300 ms)\n", took);
    EXPECT_EQ(send(fine.top, peer::kCounts, 0, 0), 1);
    kill(hung.pid, SIGKILL);
    peer::reap(hung, 5000);
}

TEST_F(IpcTest, SendMessageTimeoutGivesUpAndTheConnectionStaysUsable)
{
    auto &p = startPeer("peerA");
    ASSERT_TRUE(PostMessageA(p.top, peer::kHang, 0, 700));
    ASSERT_TRUE(waitForMarker(station_->path(), p.pid));
    DWORD_PTR result = 99;
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeoutA(p.top, peer::kAdd, 1, 1, SMTO_NORMAL, 100, &result), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(result, 0u);
    // Once the peer is back, the late answer is skipped and new sends work.
    EXPECT_EQ(SendMessageTimeoutA(p.top, peer::kAdd, 2, 3, SMTO_BLOCK, 10000, &result), 1);
    EXPECT_EQ(result, 5u);
    EXPECT_EQ(send(p.top, peer::kAdd, 4, 4), 8);
}

// "At once" is checked by order, not by a time: the send's own bound (60 s)
// is longer than the hang (20 s), so a send that waited for the receiver
// would return after the hang was over, and with the receiver's answer.
TEST_F(IpcTest, AbortIfHungReturnsAtOnceForAHungReceiver)
{
    za_test::ScopedEnv threshold("W32_HUNG_TIMEOUT_MS", "200");
    auto &p = startPeer("peerA");
    // Idle for longer than the threshold is not hung: this wait is the
    // idleness under test, not a wait for something to happen.
    usleep(400 * 1000);
    DWORD_PTR idle = 0;
    EXPECT_EQ(SendMessageTimeoutA(p.top, peer::kAdd, 1, 1, SMTO_ABORTIFHUNG, 15000, &idle), 1);
    EXPECT_EQ(idle, 2u);
    ASSERT_TRUE(PostMessageA(p.top, peer::kHang, 0, 20000));
    ASSERT_TRUE(waitForMarker(station_->path(), p.pid));
    ASSERT_TRUE(za_test::pollUntil([&] { return IsHungAppWindow(p.top) != FALSE; }, 10000))
        << "the busy receiver never counted as hung";
    DWORD_PTR result = 0;
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeoutA(p.top, peer::kAdd, 1, 1, SMTO_ABORTIFHUNG, 60000, &result), 0);
    EXPECT_FALSE(hangEnded(station_->path(), p.pid)) << "the send waited for the hung receiver";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    kill(p.pid, SIGKILL);
    peer::reap(p, 5000);
}

TEST_F(IpcTest, ReceiverKilledWhileHandlingASend)
{
    auto &victim = startPeer("victim");
    auto &other = startPeer("other");
    HWND victimTop = victim.top, victimHidden = victim.hidden;
    int pid = victim.pid;
    long long killedAt = 0;
    std::thread killer([&] {
        if (waitForMarker(station_->path(), pid)) {
            killedAt = nowMs();
            kill(pid, SIGKILL);
        }
    });
    SetLastError(0);
    EXPECT_EQ(send(victimTop, peer::kHang, 0, 30000), 0);
    long long returnedAt = nowMs();
    killer.join();
    ASSERT_NE(killedAt, 0);
    printf("send returned %lld ms after the receiver was killed\n", returnedAt - killedAt);
    // Nothing else would ever end this send: the bound only tells "returned"
    // from "waits for ever" and is no speed figure.
    EXPECT_LT(returnedAt - killedAt, 20000);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_TRUE(peer::reap(victim, 5000));
    EXPECT_FALSE(IsWindow(victimTop));
    EXPECT_FALSE(IsWindow(victimHidden));
    EXPECT_EQ(send(victimHidden, peer::kAdd, 1, 1), 0);
    // The sender keeps working, with others and with itself.
    EXPECT_EQ(send(other.top, peer::kAdd, 1, 1), 2);
    EXPECT_EQ(FindWindowA("PeerClass", "victim"), nullptr);
}

TEST_F(IpcTest, SendToAWindowOfAnExitedProcessReturnsAtOnce)
{
    auto &p = startPeer("peerA");
    HWND top = p.top;
    EXPECT_EQ(peer::stop(p), 0);
    SetLastError(0);
    EXPECT_EQ(send(top, peer::kAdd, 1, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(PostMessageA(top, peer::kAdd, 1, 1));
}

} // namespace
} // namespace ustest
