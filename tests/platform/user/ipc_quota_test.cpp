// Quotas and hung receivers across processes: a receiver that is stopped or
// does not pump, a peer whose posted queue is full, a process that takes
// every handle it can and then dies.
#include "ipc_fixture.h"

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace ustest {
namespace {

constexpr int kQuota = 10000;

using za_test::ScopedEnv;

// Stops a peer with SIGSTOP and always lets it go on again: at the end of
// the scope, or after a while, so that a send that waits for ever on a
// broken build fails the test instead of hanging it.
class Stopped {
public:
    explicit Stopped(int pid, int releaseAfterMs) : pid_(pid)
    {
        kill(pid_, SIGSTOP);
        watchdog_ = std::thread([this, releaseAfterMs] {
            for (long long until = nowMs() + releaseAfterMs; !done_ && nowMs() < until;)
                usleep(5000);
            released_ = !done_;
            kill(pid_, SIGCONT);
        });
    }
    ~Stopped()
    {
        done_ = true;
        watchdog_.join();
    }
    // True once the time ran out and the peer was let go before the scope
    // ended: whatever returned after that may have waited for it.
    bool releasedEarly() const { return released_; }

private:
    int pid_;
    std::atomic<bool> done_{false};
    std::atomic<bool> released_{false};
    std::thread watchdog_;
};

// How many window entries of the station name the process pid as owner.
int entriesOf(const std::string &station, int pid)
{
    DIR *d = opendir((station + "/w").c_str());
    if (!d)
        return -1;
    int count = 0;
    // "W32Wn <pid> ...", whichever layout n the entry has.
    std::string want = " " + std::to_string(pid) + " ";
    while (dirent *e = readdir(d)) {
        std::ifstream in(station + "/w/" + e->d_name);
        std::string head(5 + want.size(), '\0');
        if (in.read(&head[0], static_cast<std::streamsize>(head.size())) &&
            head.compare(0, 4, "W32W") == 0 && head.compare(5, std::string::npos, want) == 0)
            ++count;
    }
    closedir(d);
    return count;
}

// Waits (bounded) until IsHungAppWindow gives `want`.
bool hungBecomes(HWND w, BOOL want)
{
    return za_test::pollUntil([&] { return IsHungAppWindow(w) == want; }, 10000);
}

TEST_F(IpcTest, AStoppedReceiverIsHung)
{
    ScopedEnv hung("W32_HUNG_TIMEOUT_MS", "300");
    auto &p = startPeer("peerA");
    EXPECT_FALSE(IsHungAppWindow(p.top));
    {
        Stopped stop(p.pid, 15000);
        // The messages below wait for the stopped peer: each call gives up
        // once one has waited past the threshold, long before the release.
        struct Case {
            UINT flags;
            UINT timeoutMs;
        } cases[] = {{SMTO_ABORTIFHUNG, 20000},
                     {SMTO_NOTIMEOUTIFNOTHUNG, 0},
                     {SMTO_ABORTIFHUNG | SMTO_BLOCK, 20000}};
        for (const Case &c : cases) {
            DWORD_PTR result = 9;
            SetLastError(0);
            long long start = nowMs();
            EXPECT_EQ(SendMessageTimeoutA(p.top, peer::kAdd, 1, 2, c.flags, c.timeoutMs, &result), 0)
                << c.flags;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT)) << c.flags;
            EXPECT_EQ(result, 0u);
            printf("flags %#x: gave up on a stopped receiver after %lld ms (threshold 300 ms)\n",
                   c.flags, nowMs() - start);
        }
        // A message waits and nothing is taken: hung for everyone.
        EXPECT_TRUE(IsHungAppWindow(p.top));
        EXPECT_TRUE(IsHungAppWindow(p.hidden));
    }
    // Going on, it takes the waiting messages and is no longer hung.
    EXPECT_TRUE(hungBecomes(p.top, FALSE));
    EXPECT_EQ(send(p.top, peer::kAdd, 2, 3), 5);
}

TEST_F(IpcTest, ABroadcastSkipsAStoppedWindowOnceItIsHung)
{
    ScopedEnv hung("W32_HUNG_TIMEOUT_MS", "300");
    ScopedEnv bound("W32_BROADCAST_TIMEOUT_MS", "60000");
    auto &stopped = startPeer("stopped");
    auto &fine = startPeer("fine");
    long long took;
    {
        Stopped stop(stopped.pid, 15000);
        long long start = nowMs();
        EXPECT_EQ(send(HWND_BROADCAST, peer::kBroadcast, 0, 0), 1);
        took = nowMs() - start;
        // Order, not time: it returned while the window was still stopped.
        EXPECT_FALSE(stop.releasedEarly()) << "the stopped window held the broadcast";
    }
    printf("broadcast past a stopped window took %lld ms (threshold 300 ms)\n", took);
    EXPECT_EQ(send(fine.top, peer::kCounts, 0, 0), 1);
}

TEST_F(IpcTest, AReceiverThatDoesNotPumpIsHung)
{
    ScopedEnv hung("W32_HUNG_TIMEOUT_MS", "300");
    auto &p = startPeer("peerA");
    // The peer's loop sleeps 4 s outside any window procedure.
    ASSERT_TRUE(PostMessageA(p.top, peer::kStallLoop, 0, 4000));
    ASSERT_TRUE(waitForMarker(station_->path(), p.pid));
    EXPECT_FALSE(IsHungAppWindow(p.top)); // nothing waits for it yet
    DWORD_PTR result = 9;
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeoutA(p.top, peer::kAdd, 1, 2, SMTO_ABORTIFHUNG, 20000, &result), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_TRUE(IsHungAppWindow(p.top));
    // Once it pumps again it is not hung, and answers.
    EXPECT_TRUE(hungBecomes(p.top, FALSE));
    EXPECT_EQ(send(p.top, peer::kAdd, 2, 3), 5);
}

TEST_F(IpcTest, AReceiverBlockedInItsOwnSendIsNotHung)
{
    ScopedEnv hung("W32_HUNG_TIMEOUT_MS", "300");
    auto &middle = startPeer("middle");
    auto &slow = startPeer("slow");
    // middle sends to slow with SMTO_BLOCK; slow is busy for 1.5 s.
    std::atomic<LRESULT> nested{-1};
    HWND middleTop = middle.top, slowTop = slow.top;
    std::thread caller([&] {
        nested = SendMessageA(middleTop, peer::kBlockedCall, reinterpret_cast<WPARAM>(slowTop), 1500);
    });
    ASSERT_TRUE(waitForMarker(station_->path(), slow.pid));
    // Our message waits for middle past the threshold, but middle waits
    // inside the layer and is running: it is pumping, not hung.
    DWORD_PTR result = 0;
    EXPECT_EQ(SendMessageTimeoutA(middle.top, peer::kAdd, 2, 2, SMTO_ABORTIFHUNG, 20000, &result), 1);
    EXPECT_EQ(result, 4u);
    caller.join();
    EXPECT_EQ(nested.load(), 1);
}

TEST_F(IpcTest, IsHungAppWindowFollowsAStuckProcedure)
{
    ScopedEnv hung("W32_HUNG_TIMEOUT_MS", "200");
    auto &p = startPeer("peerA");
    EXPECT_FALSE(IsHungAppWindow(nullptr));
    EXPECT_FALSE(IsHungAppWindow(own_));
    usleep(400 * 1000); // idle past the threshold is not hung
    EXPECT_FALSE(IsHungAppWindow(p.top));
    ASSERT_TRUE(PostMessageA(p.top, peer::kHang, 0, 20000));
    ASSERT_TRUE(waitForMarker(station_->path(), p.pid));
    EXPECT_TRUE(hungBecomes(p.top, TRUE));
    kill(p.pid, SIGKILL);
    peer::reap(p, 5000);
    EXPECT_FALSE(IsHungAppWindow(p.top)); // gone is not hung
}

TEST_F(IpcTest, PostsToAPeerWhoseQueueIsFullAreRefused)
{
    auto &p = startPeer("peerA");
    // The peer reads its sockets but takes no posted message.
    ASSERT_TRUE(PostMessageA(p.top, peer::kHoldPosts, 0, 60000));
    ASSERT_TRUE(waitForMarker(station_->path(), p.pid));
    int accepted = 0;
    DWORD error = 0;
    for (int i = 0; i < 3 * kQuota; ++i) {
        SetLastError(0);
        if (!PostMessageA(p.top, peer::kCounted, 0, 0)) {
            error = GetLastError();
            break;
        }
        ++accepted;
    }
    printf("%d posts accepted before the refusal\n", accepted);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    EXPECT_GE(accepted, kQuota);
    EXPECT_LT(accepted, 3 * kQuota);
    // Sent messages still get through; then the peer drains its queue.
    EXPECT_EQ(send(p.top, peer::kRelease, 0, 0), 1);
    // Posts are taken in order: once a post behind all of them has been
    // handled (it posts back to us), every earlier one has been too. It
    // goes in as soon as the queue has room.
    ASSERT_TRUE(za_test::pollUntil(
        [&] {
            return PostMessageA(p.top, peer::kPostTo, reinterpret_cast<WPARAM>(own_), 0) != FALSE;
        },
        20000));
    ASSERT_TRUE(za_test::pumpUntil(
        [&] {
            for (const Received &r : received)
                if (r.msg == peer::kPosted)
                    return true;
            return false;
        },
        20000));
    const LRESULT handled = send(p.top, peer::kTakeCount, 0, 0);
    printf("%ld of them handled\n", static_cast<long>(handled));
    EXPECT_GE(handled, kQuota);
    EXPECT_EQ(handled, accepted); // every accepted post, none dropped
    EXPECT_TRUE(PostMessageA(p.top, peer::kCounted, 0, 0));
}

TEST_F(IpcTest, OneProcessCannotTakeEveryHandleAndItsEntriesGoWhenItDies)
{
    auto &hog = startPeer("hog");
    // The hog already has two windows.
    EXPECT_EQ(send(hog.top, peer::kCreateMany, 0, kQuota + 100), kQuota - 2);
    EXPECT_EQ(send(hog.top, peer::kCreateOne, 0, 0), ERROR_NO_MORE_USER_HANDLES << 8);
    // Others still get handles.
    auto &other = startPeer("other");
    EXPECT_EQ(send(other.top, peer::kCreateOne, 0, 0), 1);
    HWND mine =
        CreateWindowExA(0, "OwnClass", "mine", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(mine, nullptr);
    DestroyWindow(mine);

    HWND hidden = hog.hidden;
    int hogPid = hog.pid;
    kill(hog.pid, SIGKILL);
    ASSERT_TRUE(peer::reap(hog, 5000));
    int before = entriesOf(station_->path(), hogPid);
    EXPECT_EQ(before, kQuota);
    // A lookup that meets a dead owner's entry removes it.
    EXPECT_FALSE(IsWindow(hidden));
    EXPECT_EQ(entriesOf(station_->path(), hogPid), kQuota - 1);
    // A scan removes them all, so that later scans are fast again.
    long long t0 = nowMs();
    EXPECT_EQ(FindWindowA("PeerClass", "nobody"), nullptr);
    long long t1 = nowMs();
    EXPECT_EQ(FindWindowA("PeerClass", "nobody"), nullptr);
    long long t2 = nowMs();
    EXPECT_EQ(entriesOf(station_->path(), hogPid), 0);
    printf("FindWindowA after a killed process left %d entries: first %lld ms, second %lld ms\n",
           before, t1 - t0, t2 - t1);
    EXPECT_EQ(FindWindowA("PeerClass", "other"), other.top);
}

} // namespace
} // namespace ustest
