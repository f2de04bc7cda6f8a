// The spy against processes of a private station: the listing, a watcher
// that starts after the processes, one that reads nothing, and a watcher of
// another user.
#include "ipc_fixture.h"
#include "za_test/window_peer.h"

#include "spy/feed.h"
#include "spy/reorder.h"
#include "spy/window_list.h"

#include <w32spy.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>

namespace {

namespace peer = za_test::window_peer;
using platform_test::IpcTest;

uint32_t bitsOf(HWND h)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
}

const spy::WindowInfo *find(const std::vector<spy::WindowInfo> &list, HWND h)
{
    for (const spy::WindowInfo &w : list)
        if (w.w.handle == bitsOf(h))
            return &w;
    return nullptr;
}

class SpyStationTest : public IpcTest {
protected:
    // Reads the feed until `want` holds for a record, for at most 10 s.
    template <class Want> bool readUntil(spy::Feed &feed, Want want)
    {
        bool seen = false;
        long long end = platform_test::nowMs() + 10000;
        while (!seen && platform_test::nowMs() < end)
            feed.poll(50, [&](const spy::Record &r) { seen = seen || want(r); });
        return seen;
    }
};

TEST_F(SpyStationTest, ListsTheWindowsOfEveryProcessAsTheyComeAndGo)
{
    peer::Process &a = startPeer("spyA");
    peer::Process &b = startPeer("spyB");
    // An owned window: top-level for FindWindowA, and shown as what it is.
    HWND owned = CreateWindowExA(0, "OwnClass", "owned", WS_POPUP, 0, 0, 0, 0, own_, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    std::vector<spy::WindowInfo> list;
    ASSERT_TRUE(spy::stationWindows(list));
    const int self = getpid();
    // The peers and this test make their windows on their main thread, whose
    // system id is the process's.
    const struct {
        HWND h;
        int pid;
        int kind;
    } expected[] = {
        {a.top, a.pid, W32SPY_TOP_LEVEL}, {a.hidden, a.pid, W32SPY_MESSAGE_ONLY},
        {b.top, b.pid, W32SPY_TOP_LEVEL}, {b.hidden, b.pid, W32SPY_MESSAGE_ONLY},
        {own_, self, W32SPY_TOP_LEVEL},   {owned, self, W32SPY_OWNED},
    };
    for (const auto &e : expected) {
        const spy::WindowInfo *w = find(list, e.h);
        ASSERT_NE(w, nullptr) << "window " << e.h << " of pid " << e.pid << " not listed";
        EXPECT_EQ(w->w.pid, e.pid);
        EXPECT_EQ(w->w.kind, e.kind) << "window " << e.h;
        EXPECT_EQ(w->w.hung, 0);
        EXPECT_EQ(w->w.tid, e.pid) << "window " << e.h;
        EXPECT_EQ(w->w.postsWaiting, 0);
        EXPECT_NE(w->program, "?");
    }
    EXPECT_STREQ(find(list, a.top)->w.windowName, "spyA");
    EXPECT_EQ(FindWindowA("OwnClass", "owned"), owned);

    ASSERT_EQ(peer::stop(b), 0);
    ASSERT_TRUE(spy::stationWindows(list));
    EXPECT_EQ(find(list, b.top), nullptr) << "a window of a process that ended is still listed";
    EXPECT_NE(find(list, a.top), nullptr);
    DestroyWindow(owned);
}

TEST_F(SpyStationTest, AWindowMadeOnAnotherThreadNamesThatThreadAndOutlivesItsOwnerThere)
{
    std::atomic<int> tid{0};
    std::atomic<HWND> made{nullptr};
    std::atomic<bool> ownerGone{false};
    std::thread other([&] {
        tid = static_cast<int>(gettid());
        made = CreateWindowExA(0, "OwnClass", "other", WS_POPUP, 0, 0, 0, 0, own_, nullptr, nullptr,
                               nullptr);
        // Lives until the owner (of the main thread) has been destroyed.
        for (int i = 0; i < 1000 && !ownerGone; ++i)
            usleep(10000);
        DestroyWindow(made);
    });
    for (int i = 0; i < 1000 && !made; ++i)
        usleep(10000);
    ASSERT_NE(made.load(), nullptr);
    std::vector<spy::WindowInfo> list;
    ASSERT_TRUE(spy::stationWindows(list));
    const spy::WindowInfo *w = find(list, made);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->w.tid, tid.load());
    EXPECT_EQ(w->w.kind, W32SPY_OWNED);

    // Its owner goes; a window of another thread loses its owner, as on
    // Windows, and is then a plain top-level window.
    DestroyWindow(own_);
    own_ = nullptr;
    ASSERT_TRUE(spy::stationWindows(list));
    w = find(list, made);
    ownerGone = true;
    other.join();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->w.kind, W32SPY_TOP_LEVEL);
}

TEST_F(SpyStationTest, AWatcherStartedLaterSeesTheProcessesTraffic)
{
    peer::Process &a = startPeer("spyA");
    peer::Process &b = startPeer("spyB");
    // They talk before anyone watches.
    ASSERT_EQ(send(a.top, peer::kCallBack, reinterpret_cast<WPARAM>(b.top), 5), 1010);

    spy::Feed feed;
    std::string why;
    ASSERT_TRUE(feed.open(why)) << why;
    ASSERT_EQ(send(a.top, peer::kCallBack, reinterpret_cast<WPARAM>(b.top), 21), 1042);
    EXPECT_TRUE(readUntil(feed, [&](const spy::Record &r) {
        return r.head.pid == a.pid && r.head.kind == W32SPY_SEND && r.head.msg == peer::kDouble &&
               r.head.target == bitsOf(b.top) && r.head.targetPid == b.pid &&
               r.head.outcome == W32SPY_OK && r.head.result == 42 && r.head.wParam == 21;
    })) << "the send from one peer to the other was not seen";

    PostMessageA(a.top, peer::kPostTo, reinterpret_cast<WPARAM>(b.top), 0);
    EXPECT_TRUE(readUntil(feed, [&](const spy::Record &r) {
        return r.head.pid == a.pid && r.head.kind == W32SPY_POST && r.head.msg == peer::kPosted &&
               r.head.outcome == W32SPY_OK;
    })) << "the post from one peer to the other was not seen";

    // A refusal is seen as such: a post to a window that does not exist.
    constexpr uintptr_t kNoSuchWindow = 0x00FE1234;
    PostMessageA(a.top, peer::kPostTo, kNoSuchWindow, 0);
    EXPECT_TRUE(readUntil(feed, [&](const spy::Record &r) {
        return r.head.pid == a.pid && r.head.kind == W32SPY_POST &&
               r.head.target == kNoSuchWindow && r.head.outcome == W32SPY_NO_WINDOW;
    })) << "the refused post was not seen";
    EXPECT_EQ(feed.stats().dropped(), 0u);
    EXPECT_EQ(feed.stats().malformed, 0u);
}

// A window of this process that, when a broadcast reaches it, asks the
// broadcaster to send to another window: the broadcaster serves that while
// it waits inside its broadcast.
HWND g_broadcaster = nullptr, g_sendTo = nullptr;

LRESULT CALLBACK callBackOnBroadcast(HWND h, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == peer::kBroadcast && g_broadcaster)
        SendMessageA(g_broadcaster, peer::kCallBack, reinterpret_cast<WPARAM>(g_sendTo), 33);
    return DefWindowProcA(h, msg, wParam, lParam);
}

TEST_F(SpyStationTest, ASendServedInsideABroadcastIsNotMarkedAsPartOfIt)
{
    peer::Process &a = startPeer("spyA");
    peer::Process &b = startPeer("spyB");
    WNDCLASSA wc{};
    wc.lpfnWndProc = callBackOnBroadcast;
    wc.lpszClassName = "SpyBroadcastProbe";
    RegisterClassA(&wc);
    HWND probe = CreateWindowExA(0, "SpyBroadcastProbe", "probe", 0, 0, 0, 0, 0, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(probe, nullptr);
    g_broadcaster = a.top;
    g_sendTo = b.top;
    spy::Feed feed;
    std::string why;
    ASSERT_TRUE(feed.open(why)) << why;
    ASSERT_EQ(send(a.top, peer::kBroadcastNow, 0, 0), 1);
    g_broadcaster = nullptr;
    DestroyWindow(probe);
    bool sawBroadcast = false, sawNested = false;
    uint32_t nestedFlags = 0;
    long long end = platform_test::nowMs() + 10000;
    while (!(sawBroadcast && sawNested) && platform_test::nowMs() < end)
        feed.poll(50, [&](const spy::Record &r) {
            if (r.head.pid != a.pid || r.head.target != bitsOf(b.top))
                return;
            if (r.head.msg == peer::kBroadcast)
                sawBroadcast = sawBroadcast || (r.head.flags & W32SPY_FLAG_BROADCAST) != 0;
            if (r.head.msg == peer::kDouble) {
                sawNested = true;
                nestedFlags = r.head.flags;
            }
        });
    EXPECT_TRUE(sawBroadcast) << "the broadcast's part to the other peer was not seen as one";
    ASSERT_TRUE(sawNested) << "the send served inside the broadcast was not seen";
    EXPECT_EQ(nestedFlags & W32SPY_FLAG_BROADCAST, 0u)
        << "a send made by a procedure that the broadcaster served was marked as the broadcast's";
}

TEST_F(SpyStationTest, CallsOfTwoProcessesComeInTheOrderTheyBegan)
{
    peer::Process &a = startPeer("spyA");
    peer::Process &b = startPeer("spyB");
    spy::Feed feed;
    std::string why;
    ASSERT_TRUE(feed.open(why)) << why;
    // A sends to B, whose procedure sends back to A while A waits: B's
    // record is made, and comes, first; A's call began first.
    ASSERT_EQ(send(a.top, peer::kRelay, reinterpret_cast<WPARAM>(b.top), 5), 1010);
    spy::Reorder order(1000000000, 64);
    long long end = platform_test::nowMs() + 10000;
    while (order.waiting() < 2 && platform_test::nowMs() < end)
        feed.poll(50, [&](const spy::Record &r) {
            if ((r.head.pid == a.pid && r.head.msg == peer::kCallBack) ||
                (r.head.pid == b.pid && r.head.msg == peer::kDouble))
                order.add(r, 0);
        });
    std::vector<spy::Record> lines = order.take(0, true);
    ASSERT_EQ(lines.size(), 2u) << "both calls were not seen";
    EXPECT_EQ(lines[0].head.pid, a.pid) << "the outer call of one process came after the inner "
                                           "call it waited for in another";
    EXPECT_EQ(lines[1].head.pid, b.pid);
    EXPECT_LE(lines[0].head.realtimeNs, lines[1].head.realtimeNs);
    EXPECT_GE(lines[0].head.tookNs, lines[1].head.tookNs);
}

TEST_F(SpyStationTest, AWatcherThatReadsNothingHoldsNoRoundTripUpAndTheDropsAreCounted)
{
    peer::Process &a = startPeer("spyA");
    peer::Process &b = startPeer("spyB");
    spy::Feed feed;
    std::string why;
    ASSERT_TRUE(feed.open(why)) << why;
    // Far more records than a socket holds, while the watcher reads none: a
    // process that waited for it would never get through them.
    constexpr int kTrips = 3000;
    for (int i = 0; i < kTrips; ++i)
        ASSERT_EQ(send(a.top, peer::kCallBack, reinterpret_cast<WPARAM>(b.top), i), 2 * i + 1000)
            << "round trip " << i;
    uint64_t seen = 0;
    auto countDoubles = [&](const spy::Record &r) {
        if (r.head.pid == a.pid && r.head.msg == peer::kDouble)
            ++seen;
    };
    for (int round = 0; round < 200; ++round)
        feed.poll(0, countDoubles);
    // Leaving, the watcher counts what was dropped after the last record
    // that came, with no later record to tell it.
    feed.finish(countDoubles);
    auto it = feed.stats().droppedBy.find(a.pid);
    uint64_t dropped = it == feed.stats().droppedBy.end() ? 0 : it->second;
    EXPECT_GT(dropped, 0u) << "the socket never filled: the test shows nothing";
    EXPECT_EQ(seen + dropped, static_cast<uint64_t>(kTrips))
        << "seen " << seen << ", dropped " << dropped;
    EXPECT_NE(feed.dropSummary().find("pid " + std::to_string(a.pid)), std::string::npos);
}

// A listening socket of user nobody in the watchers' directory, made in a
// child that counts what reaches it; its end of `report` gets the count.
pid_t strangerWatcher(int ready, int report, int finish)
{
    pid_t child = fork();
    if (child != 0)
        return child;
    std::string dir = std::string(getenv("W32_STATION")) + "/v";
    std::string path = dir + "/" + std::to_string(getpid()) + ".sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0 || listen(fd, 16) != 0)
        _exit(3);
    char one = 1;
    if (write(ready, &one, 1) != 1)
        _exit(4);
    int records = 0;
    std::vector<int> conns;
    for (int round = 0; round < 400; ++round) {
        pollfd p{finish, POLLIN, 0};
        if (poll(&p, 1, 25) > 0)
            break;
        int c = accept(fd, nullptr, nullptr);
        if (c >= 0)
            conns.push_back(c);
        for (int cfd : conns) {
            char buf[2048];
            while (recv(cfd, buf, sizeof buf, MSG_DONTWAIT) > 0)
                ++records;
        }
    }
    if (write(report, &records, sizeof records) != sizeof records)
        _exit(5);
    _exit(0);
}

TEST_F(SpyStationTest, AWatcherOfAnotherUserGetsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a watcher of user nobody";
    peer::Process &a = startPeer("spyA");
    peer::Process &b = startPeer("spyB");
    spy::Feed feed; // makes the watchers' directory, and shows the traffic flows
    std::string why;
    ASSERT_TRUE(feed.open(why)) << why;
    int ready[2], report[2], finish[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(finish), 0);
    pid_t child = strangerWatcher(ready[1], report[1], finish[0]);
    ASSERT_GT(child, 0);
    pollfd p{ready[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the stranger's socket was not made";
    // A looks for watchers again when told, and meets the stranger's socket.
    feed.close();
    ASSERT_TRUE(feed.open(why)) << why;
    ASSERT_EQ(send(a.top, peer::kCallBack, reinterpret_cast<WPARAM>(b.top), 3), 1006);
    EXPECT_TRUE(readUntil(feed, [&](const spy::Record &r) {
        return r.head.pid == a.pid && r.head.msg == peer::kDouble && r.head.wParam == 3;
    }));
    ASSERT_EQ(write(finish[1], "x", 1), 1);
    int records = -1;
    pollfd q{report[0], POLLIN, 0};
    ASSERT_EQ(poll(&q, 1, 15000), 1);
    ASSERT_EQ(read(report[0], &records, sizeof records), static_cast<ssize_t>(sizeof records));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(records, 0) << "a watcher of another user was handed records";
    std::ifstream err(a.stderrPath);
    std::stringstream text;
    text << err.rdbuf();
    EXPECT_NE(text.str().find("is not of this user: ignored"), std::string::npos) << text.str();
    for (int fd : {ready[0], ready[1], report[0], report[1], finish[0], finish[1]})
        close(fd);
}

} // namespace
