// Quotas across processes: a peer whose posted queue is full, a process that
// takes every handle it can and then dies.
#include "ipc_fixture.h"

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace platform_test {
namespace {

constexpr int kQuota = 10000;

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
} // namespace platform_test
