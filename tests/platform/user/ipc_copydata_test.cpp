// WM_COPYDATA across processes from nothing to the cap: small copies travel
// inside the frame, large ones in a sealed memory file handed over with it.
// The receiver takes no file on a peer's word, nobody keeps a descriptor,
// and a sender short of memory or descriptors gets an error, not a crash.
#include "ipc_fixture.h"
#include "raw_wire.h"

#include "za_test/debug_capture.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace platform_test {
namespace {

constexpr DWORD kInlineMax = 48u << 10;
constexpr DWORD kCap = 256u << 20;

int openFds(int pid)
{
    int n = 0;
    if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

long statusKb(int pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t len = strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, len, field) == 0 && line[len] == ':')
            return atol(line.c_str() + len + 1);
    return -1;
}

// Forgets this process's peak resident memory, so that VmHWM shows the
// peak of what follows.
void resetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void fill(std::vector<unsigned char> &data, unsigned seed)
{
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 31 + (i >> 12) + seed);
}

// Every size from nothing to the cap arrives whole; the receiver's copy is
// its own (the peer scribbles over it); the sender needs no second copy of
// the data, and nobody keeps a descriptor or the mapping afterwards.
WPARAM asW(HWND h)
{
    return reinterpret_cast<WPARAM>(h);
}

TEST_F(IpcTest, CopyDataArrivesIntactAndTheReceiversCopyIsPrivate)
{
    auto &p = startPeer("peerA");
    for (DWORD size : {0u, 16u, 512u, 1u << 20}) {
        SCOPED_TRACE(size);
        std::vector<unsigned char> data(size);
        for (DWORD i = 0; i < size; ++i)
            data[i] = static_cast<unsigned char>(i * 7 + 3);
        std::vector<unsigned char> original = data;
        COPYDATASTRUCT cds{0x0AA60005, size, size ? data.data() : nullptr};
        EXPECT_EQ(send(p.hidden, WM_COPYDATA, asW(own_), reinterpret_cast<LPARAM>(&cds)),
                  peer::copyDataHash(cds));
        EXPECT_EQ(data, original);
    }
}

TEST_F(IpcTest, LargeCopyDataBothWaysAtOnceCompletes)
{
    // Each side writes 1 MiB while the other does the same: neither may stop
    // reading while its own write waits.
    auto &p = startPeer("peerA");
    std::vector<unsigned char> data = peer::bigData();
    COPYDATASTRUCT cds{peer::kBigTag, static_cast<DWORD>(data.size()), data.data()};
    LRESULT expected = peer::copyDataHash(cds);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        received.clear();
        ASSERT_TRUE(PostMessageA(p.top, peer::kSendBig, asW(own_), 0));
        EXPECT_EQ(send(p.top, WM_COPYDATA, asW(own_), reinterpret_cast<LPARAM>(&cds)), expected);
        EXPECT_TRUE(za_test::pumpUntil([&] { return !received.empty(); }));
        EXPECT_TRUE(
            za_test::pumpUntil([&] { return send(p.top, peer::kLastResult, 0, 0) == expected; }));
    }
}

TEST_F(IpcTest, CopyDataOverTheLimitIsRefused)
{
    auto &p = startPeer("peerA");
    za_test::DebugCapture capture;
    // Refused on its size alone (256 MiB + 1), before any byte is read: the
    // buffer behind it need not be that large.
    std::vector<unsigned char> data(16);
    COPYDATASTRUCT cds{1, (256u << 20) + 1, data.data()};
    SetLastError(0);
    EXPECT_EQ(send(p.hidden, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_NE(capture.text().find("WM_COPYDATA of 268435457 bytes not sent: the limit is 268435456 "
                                  "bytes (256 MiB)"),
              std::string::npos)
        << capture.text();
    EXPECT_EQ(send(p.hidden, WM_COPYDATA, 0, 0), 0);
    EXPECT_FALSE(PostMessageA(p.hidden, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));
    EXPECT_EQ(send(p.hidden, peer::kAdd, 1, 1), 2);
}

TEST_F(IpcTest, CopyDataOfEverySizeUpToTheCapArrivesIntact)
{
    auto &p = startPeer("peerA");
    ASSERT_EQ(SendMessageA(p.hidden, peer::kAdd, 1, 2), 3); // the connection is made
    const int ownFds = openFds(getpid());
    const int peerFds = openFds(p.pid);
    const long peerRss = statusKb(p.pid, "VmRSS");
    const struct {
        const char *what;
        DWORD size;
    } rows[] = {
        {"nothing", 0},
        {"one byte", 1},
        {"one byte under the inline threshold", kInlineMax - 1},
        {"the inline threshold", kInlineMax},
        {"one byte over the inline threshold", kInlineMax + 1},
        {"one byte over the old cap of 1 MiB", (1u << 20) + 1},
        {"64 MiB", 64u << 20},
        {"256 MiB, the cap", kCap},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<unsigned char> data(row.size);
        fill(data, row.size);
        COPYDATASTRUCT cds{0x0AA60000 + row.size, row.size, row.size ? data.data() : nullptr};
        const LRESULT expected = peer::copyDataHash(cds);
        resetPeakRss();
        const long rssBefore = statusKb(getpid(), "VmRSS");
        SetLastError(0);
        EXPECT_EQ(send(p.hidden, WM_COPYDATA, reinterpret_cast<WPARAM>(own_),
                       reinterpret_cast<LPARAM>(&cds)),
                  expected)
            << "error " << GetLastError();
        const long grew = statusKb(getpid(), "VmHWM") - rssBefore;
        EXPECT_LT(grew, 16 * 1024) << "the sender held another copy of the data (KiB)";
        EXPECT_EQ(peer::copyDataHash(cds), expected) << "the sender's data changed";
    }
    EXPECT_EQ(openFds(getpid()), ownFds) << "the sender kept descriptors";
    EXPECT_EQ(openFds(p.pid), peerFds) << "the receiver kept descriptors";
    // A mapping kept would hold 256 MiB; a sanitizer's shadow of it (an
    // eighth) may stay.
    EXPECT_LT(statusKb(p.pid, "VmRSS") - peerRss, 64 * 1024) << "the receiver kept its mapping";
    std::string log = readFile(p.stderrPath);
    EXPECT_EQ(log.find("w32layer:"), std::string::npos) << log;
}

// Resource limits of the sender's own: the call fails with
// ERROR_NOT_ENOUGH_MEMORY and a line saying why, and works again once the
// resource is back. A file size limit below the copy must not end the
// process with SIGXFSZ.
TEST_F(IpcTest, CopyDataWithoutRoomForItsFileFailsWithAnError)
{
    auto &p = startPeer("peerA");
    ASSERT_EQ(SendMessageA(p.hidden, peer::kAdd, 1, 2), 3); // the connection is made
    std::vector<unsigned char> data(2u << 20);
    fill(data, 5);
    COPYDATASTRUCT cds{7, static_cast<DWORD>(data.size()), data.data()};
    const LRESULT expected = peer::copyDataHash(cds);
    const struct {
        const char *what;
        int resource;
        const char *diagnostic;
    } rows[] = {
        {"no descriptor left", RLIMIT_NOFILE,
         "WM_COPYDATA of 2097152 bytes not sent: cannot create a memory file: Too many open files"},
        {"a file size limit under the copy", RLIMIT_FSIZE,
         "WM_COPYDATA of 2097152 bytes not sent: the file size limit (ulimit -f) is below 2097152 "
         "bytes"},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.what);
        rlimit saved{};
        ASSERT_EQ(getrlimit(row.resource, &saved), 0);
        rlimit low = saved;
        std::vector<int> held;
        za_test::DebugCapture capture;
        if (row.resource == RLIMIT_NOFILE) {
            low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
            ASSERT_EQ(setrlimit(row.resource, &low), 0);
            int any = open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(any, 0);
            held.push_back(any);
            for (int fd; (fd = fcntl(any, F_DUPFD_CLOEXEC, 0)) >= 0;)
                held.push_back(fd);
        } else {
            low.rlim_cur = 1u << 20;
            ASSERT_EQ(setrlimit(row.resource, &low), 0);
        }
        SetLastError(0);
        LRESULT r = send(p.hidden, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
        DWORD error = GetLastError();
        for (int fd : held)
            close(fd);
        setrlimit(row.resource, &saved);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        EXPECT_NE(capture.text().find(row.diagnostic), std::string::npos) << capture.text();
        EXPECT_EQ(send(p.hidden, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), expected);
    }
}

// A memory file of `size` bytes of pattern, with the given seals.
int memoryFile(size_t size, int seals, bool written = true)
{
    int fd = memfd_create("hostile", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return -1;
    if (written) {
        std::vector<unsigned char> data(size);
        fill(data, 9);
        if (write(fd, data.data(), size) != static_cast<ssize_t>(size))
            return close(fd), -1;
    } else if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        return close(fd), -1;
    }
    if (seals && fcntl(fd, F_ADD_SEALS, seals) != 0)
        return close(fd), -1;
    return fd;
}

constexpr int kAllSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// A Send of WM_COPYDATA whose data is in a file sent with it.
std::string fileFrame(HWND target, uint32_t size, uint32_t id, uint16_t type = 2)
{
    RawHeader h{40, type, 3, id}; // WM_COPYDATA's data, in a file
    std::string body(40, '\0');
    uint32_t t = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
    uint32_t msg = WM_COPYDATA;
    uint64_t dwData = 0x5EED;
    memcpy(&body[0], &t, 4);
    memcpy(&body[4], &msg, 4);
    memcpy(&body[28], &size, 4);
    memcpy(&body[32], &dwData, 8);
    return bytesOf(&h, sizeof h) + body;
}

// A Post of a plain message, to carry stray descriptors.
std::string plainPost(HWND target)
{
    RawHeader h{40, 4, 0, 0};
    std::string body(40, '\0');
    uint32_t t = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
    uint32_t msg = peer::kCounted;
    memcpy(&body[0], &t, 4);
    memcpy(&body[4], &msg, 4);
    return bytesOf(&h, sizeof h) + body;
}

// Reads the peer's Hello and the answer to one request; false when none came.
bool readAnswer(int fd, int64_t &result)
{
    std::string got;
    char buf[256];
    for (long long until = nowMs() + 10000; got.size() < 52 && nowMs() < until;) {
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, 100) != 1)
            continue;
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            return false;
        got.append(buf, static_cast<size_t>(n));
    }
    if (got.size() < 52)
        return false;
    memcpy(&result, got.data() + 24 + 12 + 8, sizeof result);
    return true;
}

void closeAll(const std::vector<int> &fds)
{
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
}

// What a careless or hostile sender may hand over instead of a sealed memory
// file of the size it announces. Each is refused with a line saying why; the
// receiver neither crashes (no SIGBUS from a file that shrinks under its
// mapping) nor blocks, serves others meanwhile, and keeps no descriptor.
TEST_F(IpcTest, LargeCopyDataTakesOnlyASealedMemoryFileOfItsSize)
{
    auto &p = startPeer("peerA");
    ASSERT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    const int peerFds = openFds(p.pid);
    const std::string diskFile = za_test::selfDirectory() + "/copydata-disk-file";
    struct Row {
        const char *what;
        std::function<std::vector<int>()> files;
        uint32_t announced;
        const char *reason; // null: answered
        bool truncateAfter = false;
    };
    const Row rows[] = {
        {"a sealed memory file", [] { return std::vector<int>{memoryFile(4096, kAllSeals)}; }, 4096,
         nullptr, true},
        {"no descriptor", [] { return std::vector<int>{}; }, 4096, "no memory file came with it"},
        {"a pipe",
         [] {
             int fds[2];
             if (pipe2(fds, O_CLOEXEC) != 0)
                 return std::vector<int>{-1};
             close(fds[1]);
             return std::vector<int>{fds[0]};
         },
         4096, "its descriptor is a pipe"},
        {"a socket",
         [] {
             int fds[2];
             if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
                 return std::vector<int>{-1};
             close(fds[1]);
             return std::vector<int>{fds[0]};
         },
         4096, "its descriptor is a socket"},
        {"a file on disk",
         [&] {
             int fd = open(diskFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
             std::string bytes(4096, 'd');
             if (fd >= 0 && write(fd, bytes.data(), bytes.size()) != 4096)
                 return close(fd), std::vector<int>{-1};
             return std::vector<int>{fd};
         },
         4096, "file on disk"},
        {"an unsealed memory file, shrunk after it was sent",
         [] { return std::vector<int>{memoryFile(4096, 0)}; }, 4096, "not sealed", true},
        {"a memory file that can still be written",
         [] { return std::vector<int>{memoryFile(4096, F_SEAL_SHRINK | F_SEAL_GROW)}; }, 4096,
         "not sealed"},
        {"a memory file that can still be resized",
         [] { return std::vector<int>{memoryFile(4096, F_SEAL_WRITE)}; }, 4096, "not sealed"},
        {"a memory file smaller than announced",
         [] { return std::vector<int>{memoryFile(4096, kAllSeals)}; }, 8192,
         "its memory file holds 4096 bytes, not 8192"},
        {"a memory file with holes",
         [] { return std::vector<int>{memoryFile(1u << 20, kAllSeals, false)}; }, 1u << 20,
         "its memory file has holes"},
        {"a size over the cap", [] { return std::vector<int>{memoryFile(4096, kAllSeals)}; },
         kCap + 1, "bytes in a memory file (from 1 byte to 256 MiB)"},
        {"two descriptors in one message",
         [] {
             return std::vector<int>{memoryFile(4096, kAllSeals), memoryFile(4096, kAllSeals)};
         },
         4096, "more descriptors at once than a frame takes"},
        {"twenty descriptors in one message",
         [] {
             std::vector<int> fds;
             for (int i = 0; i < 20; ++i)
                 fds.push_back(memoryFile(4096, kAllSeals));
             return fds;
         },
         4096, "more descriptors at once than a frame takes"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<int> files = row.files();
        for (int fd : files)
            ASSERT_GE(fd, 0);
        int sock = rawConnect(station_->path(), p.pid);
        ASSERT_GE(sock, 0);
        const std::string frame = hello() + fileFrame(p.top, row.announced, 5);
        EXPECT_TRUE(sendWithFds(sock, frame, files));
        if (row.truncateAfter) {
            // Only an unsealed file lets itself be shrunk under the receiver.
            EXPECT_EQ(ftruncate(files[0], 0) == 0, row.reason != nullptr);
        }
        if (row.reason) {
            EXPECT_TRUE(closedByPeer(sock, 5000)) << "not refused";
            std::string log = readFile(p.stderrPath);
            EXPECT_NE(log.find(row.reason), std::string::npos) << log;
        } else {
            int64_t result = 0;
            ASSERT_TRUE(readAnswer(sock, result));
            std::vector<unsigned char> data(4096);
            fill(data, 9);
            COPYDATASTRUCT cds{0x5EED, 4096, data.data()};
            EXPECT_EQ(result, peer::copyDataHash(cds));
        }
        close(sock);
        closeAll(files);
        EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 20, 22), 42);
    }
    unlink(diskFile.c_str());

    // Descriptors sent with frames that take none pile up to a bound, then
    // the peer is refused.
    int sock = rawConnect(station_->path(), p.pid);
    ASSERT_GE(sock, 0);
    EXPECT_TRUE(sendWithFds(sock, hello(), {}));
    for (int i = 0; i < 8; ++i) {
        int file = memoryFile(4096, kAllSeals);
        sendWithFds(sock, plainPost(p.top), {file});
        close(file);
    }
    EXPECT_TRUE(closedByPeer(sock, 5000));
    close(sock);
    EXPECT_NE(readFile(p.stderrPath).find("it sent descriptors without frames to take them"),
              std::string::npos);
    EXPECT_TRUE(za_test::pollUntil([&] { return openFds(p.pid) == peerFds; }, 5000))
        << openFds(p.pid) << " descriptors open in the receiver, " << peerFds << " before";
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
}

// A large copy costs the receiver no buffer space: it arrives whole even
// while other peers hold the process's cap for incomplete frames.
TEST_F(IpcTest, LargeCopyDataPassesWhileTheReceiversBuffersAreFull)
{
    auto &p = startPeer("peerA", {"W32_STALL_TIMEOUT_MS=30000"});
    std::vector<int> fds;
    std::string most = hello() + header(kRawMaxBody, 2) + std::string(900 * 1024, 'y');
    for (int i = 0; i < 40; ++i) {
        int fd = rawConnect(station_->path(), p.pid);
        ASSERT_GE(fd, 0);
        // What the socket takes within a bound: a connection closed for
        // the cap takes no more.
        size_t done = 0;
        for (long long until = nowMs() + 300; done < most.size() && nowMs() < until;) {
            ssize_t n =
                ::send(fd, most.data() + done, most.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN)
                break;
            else
                usleep(10 * 1000);
        }
        fds.push_back(fd);
    }
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3); // everything before it is read
    EXPECT_NE(readFile(p.stderrPath).find("too much data held for incomplete frames"),
              std::string::npos);
    std::vector<unsigned char> data(64u << 20);
    fill(data, 3);
    COPYDATASTRUCT cds{11, static_cast<DWORD>(data.size()), data.data()};
    EXPECT_EQ(send(p.top, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), peer::copyDataHash(cds));
    closeAll(fds);
}

} // namespace
} // namespace platform_test
