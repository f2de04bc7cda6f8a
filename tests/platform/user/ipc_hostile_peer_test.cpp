// Peers that misbehave on the wire without breaking the protocol outright:
// slow readers, connections that never finish their handshake, bodies that
// are announced and never sent, a process that does not serve at all, a
// socket taken over by another process. None may hold up the receiver for
// anyone else, nor cost it memory it does not give back.
#include "ipc_fixture.h"
#include "raw_wire.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace platform_test {
namespace {

// Writes what the socket takes within timeoutMs; returns the bytes written.
size_t writeSome(int fd, const std::string &bytes, int timeoutMs)
{
    size_t done = 0;
    for (long long until = nowMs() + timeoutMs; done < bytes.size() && nowMs() < until;) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN)
            break;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 50);
    }
    return done;
}

// A field of /proc/<pid>/status in KiB (VmRSS, VmHWM).
size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

long statusKb(int pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, strlen(field), field) == 0 && line[strlen(field)] == ':')
            return atol(line.c_str() + strlen(field) + 1);
    return -1;
}

// SendMessageA on a thread of its own (and so a connection of its own),
// waited for at most timeoutMs. The bounds below are not speed figures:
// they only tell "answered" from "held up by another peer" (seconds, where
// an answer takes microseconds), and let the test end when it is held.
struct TimedSend {
    LRESULT result = -1;
    DWORD error = 0;
    long long tookMs = -1;
    bool returned = false;
};

class BackgroundSend {
public:
    BackgroundSend(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
        : thread_([this, w, msg, wParam, lParam] {
              long long start = nowMs();
              SetLastError(0);
              out_.result = SendMessageA(w, msg, wParam, lParam);
              out_.error = GetLastError();
              out_.tookMs = nowMs() - start;
              done_.set_value();
          })
    {}
    ~BackgroundSend() { thread_.join(); }
    TimedSend waitFor(int timeoutMs)
    {
        TimedSend r;
        if (future_.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready) {
            r = out_;
            r.returned = true;
        }
        return r;
    }

private:
    TimedSend out_;
    std::promise<void> done_;
    std::future<void> future_ = done_.get_future();
    std::thread thread_;
};

// A peer that asks many questions and then reads the answers slowly (one
// at a time, each well within the stall time) or not at all must not hold
// the receiver: others are answered at once, and the peer is dropped once it
// takes no whole answer for the stall time.
TEST_F(IpcTest, ASlowReaderHoldsUpNobodyAndIsDropped)
{
    struct {
        const char *what;
        int readEveryMs; // 0: never reads
    } rows[] = {{"never reads", 0}, {"reads an answer at a time", 700}};
    auto &p = startPeer("peerA", {"W32_STALL_TIMEOUT_MS=1500"});
    for (auto &row : rows) {
        SCOPED_TRACE(row.what);
        int fd = rawConnect(station_->path(), p.pid);
        ASSERT_GE(fd, 0);
        std::string requests = hello();
        for (uint32_t i = 0; i < 20000; ++i)
            requests += sendFrame(p.top, peer::kAdd, i, 1, i + 1);
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            char answer[28];
            while (!stop && row.readEveryMs) {
                recv(fd, answer, sizeof answer, MSG_DONTWAIT);
                usleep(row.readEveryMs * 1000);
            }
        });
        writeSome(fd, requests, 300);
        usleep(300 * 1000); // the receiver's answers fill the socket by now
        BackgroundSend other(p.top, peer::kAdd, 20, 22);
        TimedSend r = other.waitFor(5000);
        printf("[%s] another process's SendMessageA took %lld ms\n", row.what, r.tookMs);
        EXPECT_TRUE(r.returned) << "held up by the slow reader";
        EXPECT_EQ(r.result, 42);
        // Once it takes nothing more, it is dropped, its answers cut short.
        // Reading them here would make it a reader again: the receiver's log
        // tells when it gave up, and only then is the connection looked at.
        stop = true;
        reader.join();
        const size_t dropped = &row - rows + 1;
        EXPECT_TRUE(za_test::pollUntil(
            [&] {
                return occurrences(readFile(p.stderrPath), "stopped reading its answers") >= dropped;
            },
            20000))
            << readFile(p.stderrPath);
        EXPECT_TRUE(closedByPeer(fd, 5000)) << "the slow reader was not dropped";
        close(fd);
        other.waitFor(30000);
    }
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    EXPECT_NE(readFile(p.stderrPath).find("stopped reading its answers"), std::string::npos)
        << readFile(p.stderrPath);
}

// Connections that send only the greeting, or nothing, must not use up the
// receiver's connections or descriptors: a real peer still gets through.
TEST_F(IpcTest, HalfOpenConnectionsDoNotLockOutRealPeers)
{
    auto &p = startPeer("peerA", {"W32_TEST_NOFILE=64"});
    std::vector<int> fds;
    std::string greeting = hello();
    for (int i = 0; i < 100; ++i) {
        int fd = rawConnect(station_->path(), p.pid);
        if (fd < 0)
            break;
        if (i % 2)
            writeSome(fd, greeting, 100);
        fds.push_back(fd);
    }
    EXPECT_GT(fds.size(), 64u);
    // The receiver has met its cap once it says it made room.
    EXPECT_TRUE(za_test::pollUntil(
        [&] { return readFile(p.stderrPath).find("to make room") != std::string::npos; }, 10000));
    {
        BackgroundSend real(p.top, peer::kAdd, 20, 22);
        TimedSend r = real.waitFor(10000);
        printf("a real peer's SendMessageA beside %zu idle connections took %lld ms\n", fds.size(),
               r.tookMs);
        EXPECT_TRUE(r.returned) << "the real peer was not served";
        EXPECT_EQ(r.result, 42);
        if (!r.returned)
            for (int &fd : fds)
                close(fd), fd = -1; // lets the old way finish
    }
    // Those that never greet are closed after the handshake time.
    if (fds[0] >= 0) {
        EXPECT_TRUE(closedByPeer(fds[0], 5000));
    }
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    std::string log = readFile(p.stderrPath);
    EXPECT_NE(log.find("to make room"), std::string::npos) << log;
}

// A process whose window exists but that does not serve (stopped here)
// fails a new sender's SendMessageA instead of holding it for ever.
TEST_F(IpcTest, SendToAProcessThatDoesNotServeFails)
{
    auto &p = startPeer("peerA");
    TimedSend r;
    {
        za_test::ScopedEnv bound("W32_CONNECT_TIMEOUT_MS", "500");
        ASSERT_EQ(kill(p.pid, SIGSTOP), 0);
        BackgroundSend fresh(p.top, peer::kAdd, 1, 2);
        r = fresh.waitFor(10000);
        kill(p.pid, SIGCONT);
    }
    printf("SendMessageA to a process that does not serve failed after %lld ms\n", r.tookMs);
    EXPECT_TRUE(r.returned) << "SendMessageA hung";
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3); // served again once it runs
}

// A receiver busy in a window procedure is waited for, whatever the size of
// the message: it is not a stalled peer, nor is its sender.
TEST_F(IpcTest, CopyDataToABusyReceiverIsDelivered)
{
    auto &p = startPeer("peerA", {"W32_STALL_TIMEOUT_MS=1000"});
    std::vector<unsigned char> big = peer::bigData();
    std::vector<unsigned char> small(big.begin(), big.begin() + 100);
    for (auto *data : {&small, &big}) {
        SCOPED_TRACE(data->size());
        COPYDATASTRUCT cds{peer::kBigTag, static_cast<DWORD>(data->size()), data->data()};
        // Longer than twice the sender's own stall time (3 s by default).
        forgetMarkers(station_->path(), p.pid);
        ASSERT_TRUE(PostMessageA(p.top, peer::kHang, 0, 7000));
        ASSERT_TRUE(waitForMarker(station_->path(), p.pid));
        SetLastError(0);
        LRESULT r = SendMessageA(p.top, WM_COPYDATA, reinterpret_cast<WPARAM>(own_),
                                 reinterpret_cast<LPARAM>(&cds));
        EXPECT_EQ(r, peer::copyDataHash(cds)) << "error " << GetLastError();
    }
    std::string log = readFile(p.stderrPath);
    EXPECT_EQ(log.find("stalled"), std::string::npos) << log;
}

// A frame under way when the receiver goes busy is not held against its
// sender: the stall time counts only while the receiver serves.
TEST_F(IpcTest, AFrameUnderWayWhileTheReceiverIsBusyIsNotDropped)
{
    auto &p = startPeer("peerA", {"W32_STALL_TIMEOUT_MS=1000"});
    int fd = rawConnect(station_->path(), p.pid);
    ASSERT_GE(fd, 0);
    std::string post = sendFrame(p.top, peer::kAdd, 1, 2, 0);
    post[4] = 4; // a Post: nothing to answer
    std::string first = hello() + post.substr(0, 20);
    ASSERT_EQ(writeSome(fd, first, 1000), first.size());
    // Read by now, so its deadline is set.
    ASSERT_TRUE(za_test::pollUntil([&] { return takenByPeer(fd); }, 5000));
    ASSERT_TRUE(PostMessageA(p.top, peer::kHang, 0, 2500));
    ASSERT_TRUE(waitForMarker(station_->path(), p.pid));
    ASSERT_TRUE(za_test::pollUntil([&] { return hangEnded(station_->path(), p.pid); }, 10000));
    // Served again since: a receiver that held its absence against the
    // frame has dropped it by the end of this send.
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    std::string rest = post.substr(20);
    ASSERT_EQ(writeSome(fd, rest, 1000), rest.size());
    EXPECT_FALSE(closedByPeer(fd, 500)) << "dropped for the receiver's own absence";
    close(fd);
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    std::string log = readFile(p.stderrPath);
    EXPECT_EQ(log.find("stalled"), std::string::npos) << log;
}

// Headers that announce large bodies cost nothing until the bodies come; the
// bytes held for incomplete frames are capped per process; and the memory
// comes back when the connections go.
TEST_F(IpcTest, IncompleteFramesCostOnlyWhatArrivedAndTheMemoryComesBack)
{
    auto &p = startPeer("peerA", {"W32_STALL_TIMEOUT_MS=30000"});
    const long base = statusKb(p.pid, "VmRSS");
    std::vector<int> fds;
    std::string announce = hello() + header(kRawMaxBody, 2) + std::string(12, 'x');
    for (int i = 0; i < 300; ++i) {
        int fd = rawConnect(station_->path(), p.pid);
        ASSERT_GE(fd, 0);
        writeSome(fd, announce, 1000);
        fds.push_back(fd);
    }
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3); // everything before it is read
    const long announced = statusKb(p.pid, "VmRSS");
    // Bodies well under way: more than the process holds for incomplete frames.
    std::string most = hello() + header(kRawMaxBody, 2) + std::string(900 * 1024, 'y');
    for (int i = 0; i < 40; ++i) {
        int fd = rawConnect(station_->path(), p.pid);
        ASSERT_GE(fd, 0);
        writeSome(fd, most, 300);
        fds.push_back(fd);
    }
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    const long peak = statusKb(p.pid, "VmHWM");
    for (int fd : fds)
        close(fd);
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    // Memory is given back as the closes are seen: wait for it, bounded.
    long after = 0;
    za_test::pollUntil([&] { return (after = statusKb(p.pid, "VmRSS")) - base < 8 * 1024; }, 5000);
    printf("receiver RSS: %ld KiB at start, %ld KiB with 300 announced bodies, peak %ld KiB with 40 "
           "bodies of 900 KiB under way, %ld KiB once all have gone\n",
           base, announced, peak, after);
    EXPECT_LT(announced - base, 16 * 1024) << "buffers sized from headers";
    EXPECT_LT(peak - base, 48 * 1024) << "incomplete frames not capped";
    EXPECT_LT(after - base, 8 * 1024) << "memory kept after the connections went";
    EXPECT_NE(readFile(p.stderrPath).find("too much data held for incomplete frames"),
              std::string::npos);
}

// The sender makes sure that the socket it reaches belongs to the process
// the station names for the window (and to its own user).
TEST_F(IpcTest, ASocketTakenOverByAnotherProcessIsNotUsed)
{
    auto &a = startPeer("peerA");
    auto &b = startPeer("peerB", {"W32_TRACE=1"});
    std::string dir = station_->path() + "/p/";
    ASSERT_EQ(rename((dir + std::to_string(b.pid) + ".sock").c_str(),
                     (dir + std::to_string(a.pid) + ".sock").c_str()),
              0);
    BackgroundSend fresh(a.top, peer::kAdd, 1, 2);
    TimedSend r = fresh.waitFor(10000);
    EXPECT_TRUE(r.returned);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    std::string log = readFile(b.stderrPath);
    EXPECT_EQ(log.find("msg=0x0401 wParam=0x1 lParam=0x2"), std::string::npos)
        << "reached the wrong process:\n"
        << log;
}

TEST_F(IpcTest, AGreetingWithAWrongMagicNumberIsReportedAsSuch)
{
    auto &p = startPeer("peerA");
    int fd = rawConnect(station_->path(), p.pid);
    ASSERT_GE(fd, 0);
    writeSome(fd, hello(0x12345678), 1000);
    EXPECT_TRUE(closedByPeer(fd, 5000));
    close(fd);
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    std::string log = readFile(p.stderrPath);
    EXPECT_NE(log.find("wrong magic number"), std::string::npos) << log;
    EXPECT_EQ(log.find("unsupported handshake"), std::string::npos) << log;
}

} // namespace
} // namespace platform_test
