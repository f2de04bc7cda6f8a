// What other processes may throw at a process: garbage on its socket, a
// stalled frame, another user; and what the layer reports about it.
#include "ipc_fixture.h"
#include "raw_wire.h"

#include <w32layer.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace platform_test {
namespace {

// A Send of WM_COPYDATA (0x4A) that does not say it carries data.
std::string copyDataWithoutData()
{
    std::string body(40, '\0');
    body[4] = 0x4A;
    return body;
}

TEST_F(IpcTest, MalformedFramesCloseOnlyThatConnection)
{
    auto &p = startPeer("peerA");
    struct {
        const char *what;
        std::string bytes;
    } rows[] = {
        {"no handshake", header(4, 2) + "abcd"},
        {"unknown version", hello(kRawMagic, 99)},
        {"unknown type", hello() + header(0, 77)},
        {"oversize", hello() + header(0x7FFFFFFF, 2)},
        {"reply from a client", hello() + header(16, 3) + std::string(16, '\0')},
        {"short message", hello() + header(4, 2) + "abcd"},
        {"WM_COPYDATA without its data", hello() + header(40, 2) + copyDataWithoutData()},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        int fd = rawConnect(station_->path(), p.pid);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, r.bytes.data(), r.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(r.bytes.size()));
        EXPECT_TRUE(closedByPeer(fd, 5000));
        close(fd);
        EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    }
    // A frame cut short by the end of the stream is reported as truncated.
    int fd = rawConnect(station_->path(), p.pid);
    std::string cut = hello() + header(100, 2) + "only a part";
    ASSERT_EQ(::send(fd, cut.data(), cut.size(), MSG_NOSIGNAL), static_cast<ssize_t>(cut.size()));
    shutdown(fd, SHUT_WR);
    EXPECT_TRUE(closedByPeer(fd, 5000));
    close(fd);
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    std::string log = readFile(p.stderrPath);
    for (const char *expected : {"no handshake", "unsupported handshake", "unknown frame type 77",
                                 "oversize frame", "unexpected frame type 3", "short message frame",
                                 "WM_COPYDATA framing mismatch", "truncated frame"}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << " missing in:\n" << log;
    }
}

TEST_F(IpcTest, RandomBytesNeverCrashTheReceiver)
{
    auto &p = startPeer("peerA");
    std::mt19937 rng(20261212);
    for (int round = 0; round < 200; ++round) {
        int fd = rawConnect(station_->path(), p.pid);
        ASSERT_GE(fd, 0);
        // Half the rounds get past the handshake first.
        std::string bytes = round % 2 ? hello() : std::string();
        size_t n = 1 + rng() % 2048;
        for (size_t i = 0; i < n; ++i)
            bytes += static_cast<char>(rng());
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
        if (round % 20 == 19) {
            ASSERT_EQ(SendMessageA(p.top, peer::kAdd, static_cast<WPARAM>(round), 1), round + 1);
        }
    }
    EXPECT_EQ(SendMessageA(p.hidden, peer::kAdd, 2, 2), 4);
    EXPECT_NE(p.pid, 0);
    EXPECT_EQ(p.child->wait(0), -1); // still running
}

// CPU seconds a process has used so far.
double cpuSeconds(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::stoull(f);
        if (i == 15)
            stime = std::stoull(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Spins this thread for ms of wall time; returns the CPU it got meanwhile:
// what a busy loop gets on this machine at this moment.
double spinFor(int ms)
{
    const double start = threadCpuSeconds();
    for (long long until = nowMs() + ms; nowMs() < until;) {
    }
    return threadCpuSeconds() - start;
}

TEST_F(IpcTest, RunningOutOfDescriptorsNeitherSpinsNorStopsTheReceiver)
{
    auto &p = startPeer("peerA", {"W32_TEST_NOFILE=48"});
    std::vector<int> fds;
    for (int i = 0; i < 80; ++i) {
        int fd = rawConnect(station_->path(), p.pid);
        if (fd >= 0)
            fds.push_back(fd);
    }
    // Connections are capped well below the descriptor limit: the oldest
    // that never greeted make room for the later ones. Once it says so, the
    // receiver has met the limit.
    ASSERT_TRUE(za_test::pollUntil(
        [&] { return readFile(p.stderrPath).find("to make room") != std::string::npos; }, 10000))
        << readFile(p.stderrPath);
    // A receiver that waits uses next to no CPU; one that spins on a
    // connection it cannot take uses all the CPU it is given. A busy loop of
    // this thread over the same second shows how much that is on this
    // machine right now, so the check holds on a loaded machine too. It
    // tells a busy loop from a wait; it is not a speed figure.
    const double before = cpuSeconds(p.pid);
    const double spun = spinFor(1000);
    const double used = cpuSeconds(p.pid) - before;
    printf("receiver out of descriptors used %.2f s of CPU while a busy loop got %.2f s\n", used,
           spun);
    EXPECT_LT(used, spun / 4 + 0.02) << "the receiver spins";
    for (int fd : fds)
        close(fd);
    // A new connection (another thread has its own) is accepted again.
    LRESULT r = 0;
    std::thread([&] { r = SendMessageA(p.top, peer::kAdd, 20, 22); }).join();
    EXPECT_EQ(r, 42);
}

TEST_F(IpcTest, APeerThatStallsMidFrameIsDropped)
{
    auto &p = startPeer("peerA", {"W32_STALL_TIMEOUT_MS=200"});
    int fd = rawConnect(station_->path(), p.pid);
    ASSERT_GE(fd, 0);
    std::string part = hello() + header(64, 2) + "half";
    ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
    // Others are served meanwhile.
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    EXPECT_TRUE(closedByPeer(fd, 5000));
    close(fd);
    EXPECT_NE(readFile(p.stderrPath).find("stalled"), std::string::npos);
}

// The stall deadline is kept across rounds: after it fired, or after the
// frame under way was completed in time, a later stall is still caught
// while the receiver sits idle.
TEST_F(IpcTest, StallsOneAfterAnotherAreEachDropped)
{
    auto &p = startPeer("peerA", {"W32_STALL_TIMEOUT_MS=200"});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A frame that is completed in time leaves the connection alone.
        int good = rawConnect(station_->path(), p.pid);
        ASSERT_GE(good, 0);
        std::string post = copyDataWithoutData();
        post[4] = 0x01; // WM_CREATE's number: a harmless post to nobody
        std::string first = hello() + header(40, 4) + post.substr(0, 10);
        ASSERT_EQ(::send(good, first.data(), first.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(first.size()));
        // The rest comes only once the receiver has read the first part.
        ASSERT_TRUE(za_test::pollUntil([&] { return takenByPeer(good); }, 5000));
        std::string rest = post.substr(10);
        ASSERT_EQ(::send(good, rest.data(), rest.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(rest.size()));
        int stalled = rawConnect(station_->path(), p.pid);
        ASSERT_GE(stalled, 0);
        std::string part = hello() + header(64, 2) + "half";
        ASSERT_EQ(::send(stalled, part.data(), part.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(part.size()));
        EXPECT_TRUE(closedByPeer(stalled, 5000));
        EXPECT_FALSE(closedByPeer(good, 300));
        close(stalled);
        close(good);
    }
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
}

TEST_F(IpcTest, AConnectionFromAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user id (run the tests as root)";
    auto &p = startPeer("peerA");
    // Open the way to the socket for the other user, so that the peer's own
    // check is what stops it.
    std::string sock = station_->path() + "/p/" + std::to_string(p.pid) + ".sock";
    ASSERT_EQ(chmod(station_->path().c_str(), 0711), 0);
    ASSERT_EQ(chmod((station_->path() + "/p").c_str(), 0711), 0);
    ASSERT_EQ(chmod(sock.c_str(), 0666), 0);
    pid_t child = fork();
    if (child == 0) {
        alarm(20);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        int fd = rawConnect(station_->path(), p.pid);
        if (fd < 0)
            _exit(11);
        std::string h = hello();
        ::send(fd, h.data(), h.size(), MSG_NOSIGNAL);
        // Refused: closed without an answer.
        char buf[64];
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 5000) != 1)
            _exit(12);
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        _exit(n <= 0 ? 0 : 13);
    }
    int status = -1;
    waitpid(child, &status, 0);
    chmod(station_->path().c_str(), 0700);
    chmod((station_->path() + "/p").c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11: could not set up; 12: no answer; 13: not refused";
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    EXPECT_NE(readFile(p.stderrPath).find("refused a connection from user id 65534"),
              std::string::npos);
}

TEST_F(IpcTest, TraceLogsEveryMessageThatCrosses)
{
    auto &p = startPeer("peerA", {"W32_TRACE=1"});
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 0x11, 0x22), 0x33);
    ASSERT_TRUE(PostMessageA(p.top, peer::kAdd, 5, 6));
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 0, 0), 0); // the post is handled by now
    std::string log = readFile(p.stderrPath);
    char own[16];
    snprintf(own, sizeof own, "from=%d", static_cast<int>(getpid()));
    EXPECT_NE(log.find("recv-send"), std::string::npos) << log;
    EXPECT_NE(log.find("recv-post"), std::string::npos) << log;
    EXPECT_NE(log.find(own), std::string::npos) << log;
    EXPECT_NE(log.find("msg=0x0401 wParam=0x11 lParam=0x22 result=0x33 ok"), std::string::npos)
        << log;
}

} // namespace
} // namespace platform_test
