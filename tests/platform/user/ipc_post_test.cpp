// Posts between processes: an accepted post arrives, whatever the poster and
// the receiver do next, and posts keep their order; a new sender reaches a
// receiver that is busy in a window procedure. The posters and first-time
// senders are this program run again (W32_TEST_POSTER), so that they can exit
// right after their last call; this process is the receiver.
#include "ipc_fixture.h"

#include "za_test/child_process.h"
#include "za_test/debug_capture.h"
#include "za_test/release_after.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform_test {
namespace {

constexpr UINT kSeq = WM_USER + 0x200;  // (posted) wParam: the poster's sequence number
constexpr UINT kBusy = WM_USER + 0x201; // busy for wParam ms

// ---------------------------------------------------------------------------
// The poster process.

struct Tally {
    long accepted = 0;
    long quotaRefused = 0; // ERROR_NOT_ENOUGH_QUOTA
    long otherRefused = 0;
};

// Posts one message; with retry, a refusal for quota is tried again until
// it is accepted (bounded), so that the sequence has no gaps.
bool postOne(HWND target, WPARAM seq, bool retry, Tally &t)
{
    for (int attempt = 0;; ++attempt) {
        SetLastError(0);
        if (PostMessageA(target, kSeq, seq, 0)) {
            ++t.accepted;
            return true;
        }
        if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) {
            ++t.otherRefused;
            return false;
        }
        ++t.quotaRefused;
        if (!retry || attempt > 10000)
            return false;
        usleep(1000);
    }
}

// One thread posts `count` messages; wParam counts the accepted ones.
Tally postFromOneThread(HWND target, long count, bool retry)
{
    Tally t;
    for (long i = 0; i < count; ++i)
        postOne(target, static_cast<WPARAM>(t.accepted), retry, t);
    return t;
}

// Two threads take turns: A posts, then lets B post, which lets A go on.
// On Windows A's message is in the queue when its call returns, so it
// arrives before B's.
Tally postHandingOff(HWND target, long rounds)
{
    std::mutex mu;
    std::condition_variable cv;
    long turn = 0; // even: A's, odd: B's
    Tally tallies[2];
    auto run = [&](int me) {
        for (long i = 0; i < rounds; ++i) {
            long mine = 2 * i + me;
            std::unique_lock<std::mutex> lock(mu);
            cv.wait(lock, [&] { return turn == mine; });
            lock.unlock();
            postOne(target, static_cast<WPARAM>(mine), true, tallies[me]);
            lock.lock();
            ++turn;
            cv.notify_all();
        }
    };
    std::thread b(run, 1);
    run(0);
    b.join();
    Tally t;
    for (auto &x : tallies) {
        t.accepted += x.accepted;
        t.quotaRefused += x.quotaRefused;
        t.otherRefused += x.otherRefused;
    }
    return t;
}

// A process that has never talked to the target sends it WM_COPYDATA.
void sendFirst(HWND target, size_t size)
{
    std::vector<unsigned char> data = peer::bigData();
    data.resize(size);
    COPYDATASTRUCT cds{peer::kBigTag, static_cast<DWORD>(data.size()), data.data()};
    SetLastError(0);
    LRESULT r = SendMessageA(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    printf("result %ld expected %ld error %lu\n", static_cast<long>(r),
           static_cast<long>(peer::copyDataHash(cds)), static_cast<unsigned long>(GetLastError()));
}

long envLong(const char *name)
{
    const char *v = getenv(name);
    return v ? strtol(v, nullptr, 0) : 0;
}

void runPosterIfAsked()
{
    const char *mode = getenv("W32_TEST_POSTER");
    if (!mode || !*mode)
        return;
    HWND target = reinterpret_cast<HWND>(static_cast<uintptr_t>(envLong("W32_TEST_TARGET")));
    long count = envLong("W32_TEST_COUNT");
    std::string m = mode;
    if (m == "send") {
        sendFirst(target, static_cast<size_t>(count));
    } else {
        Tally t = m == "handoff" ? postHandingOff(target, count)
                                 : postFromOneThread(target, count, envLong("W32_TEST_RETRY") != 0);
        printf("accepted %ld quota %ld other %ld\n", t.accepted, t.quotaRefused, t.otherRefused);
    }
    fflush(stdout);
    // Right after the last call: nothing the poster still holds may matter.
    exit(0);
}

struct PosterHook {
    PosterHook() { runPosterIfAsked(); }
} g_posterHook;

// ---------------------------------------------------------------------------
// The receiver: this process's window records the sequence numbers.

std::vector<WPARAM> g_seen;
int g_slowUs = 0;

LRESULT CALLBACK sinkProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == kSeq) {
        g_seen.push_back(wParam);
        if (g_slowUs)
            usleep(static_cast<useconds_t>(g_slowUs));
        return 0;
    }
    if (msg == kBusy) {
        usleep(static_cast<useconds_t>(wParam) * 1000);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Out-of-order arrivals: each number should be the previous one plus one.
long outOfOrder(const std::vector<WPARAM> &seen)
{
    long bad = 0;
    for (size_t i = 1; i < seen.size(); ++i)
        if (seen[i] != seen[i - 1] + 1)
            ++bad;
    return bad;
}

class PostTest : public IpcTest {
protected:
    void SetUp() override
    {
        IpcTest::SetUp();
        g_seen.clear();
        g_slowUs = 0;
        WNDCLASSA wc{};
        wc.lpfnWndProc = sinkProc;
        wc.lpszClassName = "PostSink";
        ASSERT_NE(RegisterClassA(&wc), 0);
        sink_ = CreateWindowExA(0, "PostSink", "sink", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                nullptr);
        ASSERT_NE(sink_, nullptr);
    }
    void TearDown() override
    {
        DestroyWindow(sink_);
        UnregisterClassA("PostSink", nullptr);
        IpcTest::TearDown();
    }

    // Starts this program as a poster or first-time sender aimed at target.
    bool startChild(za_test::ChildProcess &child, const std::string &mode, HWND target, long count,
                    std::vector<std::string> env = {})
    {
        char hex[32];
        snprintf(hex, sizeof hex, "0x%lx",
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(target)));
        env.push_back("W32_TEST_POSTER=" + mode);
        env.push_back(std::string("W32_TEST_TARGET=") + hex);
        env.push_back("W32_TEST_COUNT=" + std::to_string(count));
        return child.startSelf({}, env, station_->path() + "/stderr-" + mode);
    }

    // The poster's tally line, once it has exited.
    static Tally finish(za_test::ChildProcess &child)
    {
        Tally t;
        auto line = child.readLine(120000);
        EXPECT_TRUE(line.has_value()) << "the poster gave no tally";
        if (line)
            sscanf(line->c_str(), "accepted %ld quota %ld other %ld", &t.accepted, &t.quotaRefused,
                   &t.otherRefused);
        EXPECT_EQ(child.wait(20000), 0);
        return t;
    }

    // Serves posts until `expected` arrived and then a little longer, so that
    // extra arrivals would show too. The bounds only end a hang.
    static void collect(long expected)
    {
        za_test::pumpUntil([&] { return static_cast<long>(g_seen.size()) >= expected; }, 60000);
        za_test::pumpUntil([] { return false; }, 300);
    }

    HWND sink_ = nullptr;
};

// ---------------------------------------------------------------------------
// An accepted post is delivered, however the receiver and poster behave.

struct DeliveryCase {
    const char *name;
    int busyMs;       // the receiver is busy in a procedure while the poster runs
    int slowUs;       // then takes this long per post
    long count;       // posts the poster attempts before it exits
    bool allAccepted; // the receiver keeps up: nothing may be refused
};

void PrintTo(const DeliveryCase &c, std::ostream *os)
{
    *os << c.name;
}

class PostDelivery : public PostTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(PostDelivery, AcceptedEqualsArrived)
{
    const DeliveryCase &c = GetParam();
    g_slowUs = c.slowUs;
    za_test::ChildProcess poster;
    ASSERT_TRUE(startChild(poster, "posts", sink_, c.count));
    if (c.busyMs)
        SendMessageA(sink_, kBusy, static_cast<WPARAM>(c.busyMs), 0);
    Tally t = finish(poster);
    collect(t.accepted);
    printf("%s: %ld attempted, %ld accepted, %ld arrived, %ld refused for quota\n", c.name, c.count,
           t.accepted, static_cast<long>(g_seen.size()), t.quotaRefused);
    EXPECT_EQ(static_cast<long>(g_seen.size()), t.accepted);
    EXPECT_EQ(outOfOrder(g_seen), 0);
    EXPECT_EQ(t.otherRefused, 0) << "refusals must say ERROR_NOT_ENOUGH_QUOTA";
    EXPECT_EQ(t.accepted + t.quotaRefused, c.count);
    if (c.allAccepted) {
        EXPECT_EQ(t.accepted, c.count);
    }
}

INSTANTIATE_TEST_SUITE_P(Receivers, PostDelivery,
                         ::testing::Values(DeliveryCase{"busy 4.5 s in a procedure", 4500, 0, 9000,
                                                        false},
                                           DeliveryCase{"100 us per post", 0, 100, 60000, false},
                                           DeliveryCase{"idle, run 1", 0, 0, 9000, true},
                                           DeliveryCase{"idle, run 2", 0, 0, 9000, true},
                                           DeliveryCase{"idle, run 3", 0, 0, 9000, true}),
                         [](const ::testing::TestParamInfo<DeliveryCase> &i) {
                             return "Case" + std::to_string(i.index);
                         });

// The quota is the receiver's: a receiver busy for good refuses posts past
// 10,000 waiting ones, with ERROR_NOT_ENOUGH_QUOTA at the call, and its own
// PostQuitMessage still gets through.
TEST_F(PostTest, FullQueueRefusesAtTheQuotaAndQuitStillArrives)
{
    za_test::ChildProcess poster;
    ASSERT_TRUE(startChild(poster, "posts", sink_, 12000));
    SendMessageA(sink_, kBusy, 3000, 0);
    Tally t = finish(poster);
    EXPECT_EQ(t.accepted, 10000);
    EXPECT_EQ(t.quotaRefused, 2000);
    EXPECT_EQ(t.otherRefused, 0);
    PostQuitMessage(7);
    MSG m{};
    int got = 0;
    long long until = nowMs() + 30000; // only ends a hang
    while (nowMs() < until && (got = GetMessageA(&m, nullptr, 0, 0)) > 0)
        DispatchMessageA(&m);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_EQ(static_cast<long>(g_seen.size()), t.accepted);
}

// ---------------------------------------------------------------------------
// Posts keep their order.

struct OrderCase {
    const char *mode;
    long count;    // posts, or hand-offs (two posts each)
    long expected; // posts that must arrive
};

void PrintTo(const OrderCase &c, std::ostream *os)
{
    *os << c.mode;
}

class PostOrder : public PostTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(PostOrder, ArriveInTheOrderTheCallsReturned)
{
    const OrderCase &c = GetParam();
    za_test::ChildProcess poster;
    ASSERT_TRUE(startChild(poster, c.mode, sink_, c.count, {"W32_TEST_RETRY=1"}));
    Tally t = finish(poster);
    collect(c.expected);
    long bad = outOfOrder(g_seen);
    printf("%s: %ld arrived, %ld before an earlier one\n", c.mode, static_cast<long>(g_seen.size()),
           bad);
    EXPECT_EQ(t.accepted, c.expected);
    EXPECT_EQ(static_cast<long>(g_seen.size()), c.expected);
    EXPECT_EQ(bad, 0);
}

INSTANTIATE_TEST_SUITE_P(Posters, PostOrder,
                         ::testing::Values(OrderCase{"posts", 8000, 8000},
                                           OrderCase{"handoff", 4000, 8000}),
                         [](const ::testing::TestParamInfo<OrderCase> &i) {
                             return std::string(i.param.mode);
                         });

// ---------------------------------------------------------------------------
// A new sender reaches a receiver busy in a window procedure; the connect
// bound still ends a send to one that is stopped.

struct FirstSendCase {
    const char *name;
    size_t bytes;
    bool stop;     // SIGSTOP the receiver while it is busy
    bool answered; // the send must be answered (else fail with 1400)
};

void PrintTo(const FirstSendCase &c, std::ostream *os)
{
    *os << c.name;
}

class FirstSend : public IpcTest, public ::testing::WithParamInterface<FirstSendCase> {};

// The receiver is busy until released, at three times the connect bound:
// a send that is answered must have waited for the release, one to a stopped
// receiver must have given up before it.
TEST_P(FirstSend, BusyIsWaitedForStoppedFails)
{
    constexpr int kConnectBoundMs = 1000;
    const FirstSendCase &c = GetParam();
    auto &p = startPeer("busy");
    ASSERT_TRUE(PostMessageA(p.top, peer::kHang, 0, 60000));
    ASSERT_TRUE(waitForMarker(station_->path(), p.pid));
    if (c.stop) {
        ASSERT_EQ(kill(p.pid, SIGSTOP), 0);
    }
    za_test::ChildProcess sender;
    char hex[32];
    snprintf(hex, sizeof hex, "0x%lx",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p.top)));
    std::vector<std::string> env{"W32_TEST_POSTER=send", std::string("W32_TEST_TARGET=") + hex,
                                 "W32_TEST_COUNT=" + std::to_string(c.bytes)};
    if (c.stop)
        env.push_back("W32_CONNECT_TIMEOUT_MS=" + std::to_string(kConnectBoundMs));
    ASSERT_TRUE(sender.startSelf({}, env, station_->path() + "/stderr-sender"));
    const std::string station = station_->path();
    const int pid = p.pid;
    std::optional<std::string> line;
    bool releasedFirst = false;
    long long took = 0;
    {
        za_test::ReleaseAfter release(3 * kConnectBoundMs, [station, pid] {
            kill(pid, SIGCONT);
            releaseHang(station, pid);
        });
        long long start = nowMs();
        line = sender.readLine(30000); // only ends a hang
        took = nowMs() - start;
        releasedFirst = release.released();
    }
    ASSERT_TRUE(line.has_value()) << "the sender hung";
    EXPECT_EQ(sender.wait(10000), 0);
    long result = -1, expected = -2;
    unsigned long error = 0;
    sscanf(line->c_str(), "result %ld expected %ld error %lu", &result, &expected, &error);
    printf("%s: %s after %lld ms\n", c.name, line->c_str(), took);
    if (c.answered) {
        EXPECT_EQ(result, expected) << "error " << error;
        EXPECT_TRUE(releasedFirst) << "answered while the receiver was still busy";
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(error, static_cast<unsigned long>(ERROR_INVALID_WINDOW_HANDLE));
        EXPECT_FALSE(releasedFirst) << "it waited for the stopped receiver";
    }
    // The peer quits only once its procedure is over.
    za_test::pollUntil([&] { return hangEnded(station_->path(), p.pid); }, 15000);
}

INSTANTIATE_TEST_SUITE_P(Receivers, FirstSend,
                         ::testing::Values(FirstSendCase{"busy, 100 B", 100, false, true},
                                           FirstSendCase{"busy, 1 MiB", 1u << 20, false, true},
                                           FirstSendCase{"stopped while busy", 100, true, false}),
                         [](const ::testing::TestParamInfo<FirstSendCase> &i) {
                             return "Case" + std::to_string(i.index);
                         });

// A post to another process is taken by its loop, not by a send.
TEST_F(IpcTest, PostToAnotherProcessReachesItsLoop)
{
    auto &p = startPeer("peerA");
    // The peer's kSendBack is a posted message: it answers through a send.
    ASSERT_TRUE(PostMessageA(p.hidden, peer::kSendBack, reinterpret_cast<WPARAM>(own_), 0));
    za_test::pumpUntil([] { return !received.empty(); });
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].inSend);
    EXPECT_FALSE(received[0].duringOwnSend);
}

} // namespace
} // namespace platform_test
