// Sends through a connection's shared-memory channel: what a careless or
// hostile sender may hand over or do to the channel, a receiver that dies
// while a send waits in it, and a forked child that must not keep its
// parent's channels. The ordinary rules (nested sends, time-outs, hung
// receivers, posts before sends) are the other tests', whose peers use
// channels from their second send to a process on.
#include "ipc_fixture.h"
#include "raw_wire.h"
#include "send_channel.h"
#include "wire.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace platform_test {
namespace {

using w32u::ChannelBody;
using w32u::kSendChannelBytes;
using w32u::kSendChannelHeadBytes;
using w32u::kSendChannelMagic;
using w32u::SendChannelHead;

std::string channelFrame(uint32_t id)
{
    ChannelBody body{kSendChannelMagic, 0};
    return header(sizeof body, w32u::kFrameChannel, id) + bytesOf(&body, sizeof body);
}

// Reads one whole frame within timeoutMs, with the descriptor that came
// with it (-1 if none). False when none came.
bool readFrame(int fd, RawHeader &h, std::string &body, int &file, int timeoutMs = 5000)
{
    std::string got;
    file = -1;
    for (long long until = nowMs() + timeoutMs; nowMs() < until;) {
        if (got.size() >= sizeof h) {
            memcpy(&h, got.data(), sizeof h);
            if (got.size() >= sizeof h + h.size) {
                body = got.substr(sizeof h, h.size);
                return got.size() == sizeof h + h.size;
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1)
            continue;
        char buf[256];
        size_t need = got.size() < sizeof h ? sizeof h - got.size() : sizeof h + h.size - got.size();
        iovec iov{buf, need < sizeof buf ? need : sizeof buf};
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n <= 0)
            return false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_type == SCM_RIGHTS)
                memcpy(&file, CMSG_DATA(c), sizeof file);
        got.append(buf, static_cast<size_t>(n));
    }
    return false;
}

// The receiver's Hello, and whether it offers a channel.
bool greet(int sock, bool &offered)
{
    RawHello mine{kRawMagic, 1, w32u::kHelloSendChannel, static_cast<uint32_t>(getpid())};
    if (!sendWithFds(sock, header(sizeof mine, 1, 0) + bytesOf(&mine, sizeof mine), {}))
        return false;
    RawHeader h{};
    std::string body;
    int file = -1;
    if (!readFrame(sock, h, body, file) || h.type != 1 || body.size() != sizeof(RawHello))
        return false;
    RawHello theirs{};
    memcpy(&theirs, body.data(), sizeof theirs);
    offered = (theirs.reserved & w32u::kHelloSendChannel) != 0;
    return true;
}

int64_t replyResult(const std::string &body)
{
    int64_t r = 0;
    if (body.size() == 16)
        memcpy(&r, body.data() + 8, sizeof r);
    return r;
}

// A sender's side of a channel built by hand, as a careless or hostile
// program could: the memory file, our pipe, and the receiver's pipe once
// it answered.
struct RawChannel {
    int memfd = -1;
    SendChannelHead *head = nullptr;
    int pipeFds[2] = {-1, -1}; // ours: the receiver waits on [0]
    int theirs = -1;           // the receiver's pipe's read end
    uint64_t written = 0, taken = 0;

    RawChannel()
    {
        memfd = memfd_create("raw-channel", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (memfd < 0 || ftruncate(memfd, kSendChannelBytes) != 0 ||
            fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0 ||
            pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        void *p = mmap(nullptr, kSendChannelBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
        if (p == MAP_FAILED)
            return;
        head = static_cast<SendChannelHead *>(p);
        head->magic = kSendChannelMagic;
        head->requestBytes = w32u::kRequestRingBytes;
        head->replyBytes = w32u::kReplyRingBytes;
    }
    ~RawChannel()
    {
        if (head)
            munmap(head, kSendChannelBytes);
        for (int fd : {memfd, pipeFds[0], pipeFds[1], theirs})
            if (fd >= 0)
                close(fd);
    }
    unsigned char *requests()
    {
        return reinterpret_cast<unsigned char *>(head) + kSendChannelHeadBytes;
    }
    unsigned char *replies() { return requests() + w32u::kRequestRingBytes; }

    void write(const std::string &bytes)
    {
        for (char b : bytes)
            requests()[written++ % w32u::kRequestRingBytes] = static_cast<unsigned char>(b);
        head->requests.tail.store(written);
        ring();
    }
    void ring()
    {
        char b = 1;
        (void)!::write(pipeFds[1], &b, 1);
    }
    // One reply frame, read from the ring within timeoutMs.
    bool readReply(RawHeader &h, std::string &body, int timeoutMs = 5000)
    {
        std::string got;
        for (long long until = nowMs() + timeoutMs; nowMs() < until;) {
            uint64_t tail = head->replies.tail.load();
            while (taken < tail)
                got += static_cast<char>(replies()[taken++ % w32u::kReplyRingBytes]);
            head->replies.head.store(taken);
            if (got.size() >= sizeof h) {
                memcpy(&h, got.data(), sizeof h);
                if (got.size() >= sizeof h + h.size) {
                    body = got.substr(sizeof h, h.size);
                    return true;
                }
            }
            head->replies.readerArmed.store(1);
            pollfd p{theirs, POLLIN, 0};
            poll(&p, 1, 50);
            char junk[64];
            (void)!read(theirs, junk, sizeof junk);
        }
        return false;
    }
};

// Hands a channel over on a fresh connection; the receiver's answer status
// (0 taken, 1 refused) and the descriptor it came with.
bool offer(int sock, const std::vector<int> &fds, uint32_t &status, int &file)
{
    if (!sendWithFds(sock, channelFrame(9), fds))
        return false;
    RawHeader h{};
    std::string body;
    if (!readFrame(sock, h, body, file) || h.type != w32u::kFrameChannel || h.id != 9 ||
        body.size() != sizeof(ChannelBody))
        return false;
    ChannelBody b{};
    memcpy(&b, body.data(), sizeof b);
    status = b.status;
    return true;
}

int sealedFile(size_t size, int seals)
{
    int fd = memfd_create("t", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0 &&
        (ftruncate(fd, static_cast<off_t>(size)) != 0 || fcntl(fd, F_ADD_SEALS, seals) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

int openFds(int pid)
{
    int n = 0;
    if (DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// The mappings of a process whose name says they are a send channel.
int channelMappings(int pid)
{
    std::string maps = readFile("/proc/" + std::to_string(pid) + "/maps");
    int n = 0;
    for (size_t at = 0; (at = maps.find("w32layer-sends", at)) != std::string::npos; ++at)
        ++n;
    return n;
}

// What a sender may hand over instead of a channel of ours. Each is refused
// with a line saying why, the connection goes on over the socket, and the
// receiver keeps none of the descriptors.
TEST_F(IpcTest, ASendChannelThatIsNotOursIsRefusedAndTheSocketServes)
{
    auto &p = startPeer("peerA");
    ASSERT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    ASSERT_EQ(SendMessageA(p.top, peer::kAdd, 2, 2), 4); // our own channel is made
    const int peerFds = openFds(p.pid);
    struct Row {
        const char *what;
        std::function<std::vector<int>(RawChannel &)> fds;
        const char *reason;
    };
    auto readEnd = [](RawChannel &c) { return dup(c.pipeFds[0]); };
    const Row rows[] = {
        {"no descriptors", [](RawChannel &) { return std::vector<int>{}; },
         "not a memory file sealed"},
        {"an unsealed memory file",
         [&](RawChannel &c) {
             return std::vector<int>{sealedFile(kSendChannelBytes, 0), readEnd(c)};
         },
         "not a memory file sealed"},
        {"a memory file of another size",
         [&](RawChannel &c) {
             return std::vector<int>{sealedFile(4096, F_SEAL_SHRINK | F_SEAL_GROW), readEnd(c)};
         },
         "of the channel's size"},
        {"a memory file of another layout",
         [&](RawChannel &c) {
             return std::vector<int>{sealedFile(kSendChannelBytes, F_SEAL_SHRINK | F_SEAL_GROW),
                                     readEnd(c)};
         },
         "not one of this layer"},
        {"a pipe's write end to wait on",
         [](RawChannel &c) {
             return std::vector<int>{dup(c.memfd), dup(c.pipeFds[1])};
         },
         "not a pipe's read end"},
        {"a socket to wait on",
         [](RawChannel &c) {
             int s[2];
             if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0)
                 return std::vector<int>{-1};
             close(s[1]);
             return std::vector<int>{dup(c.memfd), s[0]};
         },
         "not a pipe's read end"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        RawChannel ch;
        ASSERT_NE(ch.head, nullptr);
        std::vector<int> fds = row.fds(ch);
        for (int fd : fds)
            ASSERT_GE(fd, 0);
        int sock = rawConnect(station_->path(), p.pid);
        ASSERT_GE(sock, 0);
        bool offered = false;
        ASSERT_TRUE(greet(sock, offered));
        EXPECT_TRUE(offered);
        uint32_t status = 0;
        int file = -1;
        ASSERT_TRUE(offer(sock, fds, status, file));
        EXPECT_EQ(status, 1u);
        EXPECT_EQ(file, -1);
        for (int fd : fds)
            close(fd);
        // Still served, on the socket.
        ASSERT_TRUE(sendWithFds(sock, sendFrame(p.top, peer::kAdd, 20, 22, 10), {}));
        RawHeader h{};
        std::string body;
        ASSERT_TRUE(readFrame(sock, h, body, file));
        EXPECT_EQ(h.type, 3);
        EXPECT_EQ(replyResult(body), 42);
        close(sock);
        std::string log = readFile(p.stderrPath);
        EXPECT_NE(log.find(std::string("send channel refused: ")), std::string::npos) << log;
        EXPECT_NE(log.find(row.reason), std::string::npos) << log;
    }
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 2, 3), 5);
    EXPECT_TRUE(za_test::pollUntil([&] { return openFds(p.pid) == peerFds; }, 5000))
        << openFds(p.pid) << " descriptors open in the receiver, " << peerFds << " before";
}

// An honest channel built by hand carries a send and its reply; one whose
// sender then overwrites the positions the receiver reads (or the one it
// writes against) is dropped with a line saying so, and the receiver goes
// on serving others. A sender that makes the pipe the receiver reads
// blocking and takes its own wake-ups away holds nobody up.
TEST_F(IpcTest, ASendChannelItsSenderBreaksEndsOnlyThatConnection)
{
    auto &p = startPeer("peerA");
    ASSERT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    struct Row {
        const char *what;
        std::function<void(RawChannel &)> spoil; // null: left honest
        const char *reason;
    };
    const Row rows[] = {
        {"an honest channel", nullptr, nullptr},
        {"its write position far ahead",
         [](RawChannel &c) {
             c.head->requests.tail.store(c.written + (1ull << 40));
             c.ring();
         },
         "its channel broke: its write position was overwritten"},
        {"the receiver's read position moved back",
         [](RawChannel &c) {
             c.head->replies.head.store(c.taken + (1ull << 40));
             c.write(sendFrame(reinterpret_cast<HWND>(0), peer::kAdd, 0, 0, 12));
         },
         "its channel broke: its read position was overwritten"},
        {"its wake-ups made blocking and taken back",
         [](RawChannel &c) {
             fcntl(c.pipeFds[0], F_SETFL, 0);
             for (int i = 0; i < 200; ++i) {
                 c.ring();
                 char b;
                 iovec io{&b, 1}; // the receiver may have taken it first
                 (void)!preadv2(c.pipeFds[0], &io, 1, -1, RWF_NOWAIT);
             }
             fcntl(c.pipeFds[0], F_SETFL, O_NONBLOCK);
         },
         nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        RawChannel ch;
        ASSERT_NE(ch.head, nullptr);
        int sock = rawConnect(station_->path(), p.pid);
        ASSERT_GE(sock, 0);
        bool offered = false;
        ASSERT_TRUE(greet(sock, offered));
        uint32_t status = 1;
        std::vector<int> handed{dup(ch.memfd), dup(ch.pipeFds[0])};
        bool answered = offer(sock, handed, status, ch.theirs);
        for (int fd : handed)
            close(fd);
        ASSERT_TRUE(answered);
        ASSERT_EQ(status, 0u);
        ASSERT_GE(ch.theirs, 0);
        ch.write(sendFrame(p.top, peer::kAdd, 30, 12, 11));
        RawHeader h{};
        std::string body;
        ASSERT_TRUE(ch.readReply(h, body));
        EXPECT_EQ(h.type, 3);
        EXPECT_EQ(h.id, 11u);
        EXPECT_EQ(replyResult(body), 42);
        if (row.spoil)
            row.spoil(ch);
        // Others are served meanwhile, and the receiver never waits on the
        // spoiled channel.
        EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 20, 22), 42);
        if (row.reason) {
            EXPECT_TRUE(closedByPeer(sock, 5000)) << "not dropped";
            std::string log = readFile(p.stderrPath);
            EXPECT_NE(log.find(row.reason), std::string::npos) << log;
        } else {
            ch.write(sendFrame(p.top, peer::kAdd, 40, 2, 13));
            ASSERT_TRUE(ch.readReply(h, body));
            EXPECT_EQ(replyResult(body), 42);
        }
        close(sock);
    }
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 2, 3), 5);
}

// Sends from the second one on go through a channel, and a receiver that
// dies while a send waits in it is noticed at once: 0 with error 1400.
TEST_F(IpcTest, AReceiverThatDiesDuringAChannelSendIsNoticedAtOnce)
{
    auto &p = startPeer("peerA");
    ASSERT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    ASSERT_EQ(SendMessageA(p.top, peer::kAdd, 2, 2), 4);
    EXPECT_GE(channelMappings(getpid()), 1) << "no send channel was made";
    EXPECT_GE(channelMappings(p.pid), 1) << "the receiver took no send channel";
    const int pid = p.pid;
    std::thread killer([&] {
        if (waitForMarker(station_->path(), pid))
            kill(pid, SIGKILL);
    });
    long long start = nowMs();
    SetLastError(0);
    LRESULT r = SendMessageA(p.top, peer::kHang, 0, 60000);
    DWORD err = GetLastError();
    long long took = nowMs() - start;
    killer.join();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(err, 1400u);
    EXPECT_LT(took, 30000) << "the send waited for the hang, not for the end";
    EXPECT_TRUE(peer::reap(p, 5000));
}

// Two senders' frames wake the receiver in one round, and the procedure for
// the first waits in a send of its own: the second is served meanwhile, as
// it would be on a socket, not after that wait.
TEST_F(IpcTest, AChannelRungInTheSameRoundIsServedWhileAnEarlierProcedureWaits)
{
    auto &rx = startPeer("rx");
    auto &slow = startPeer("slow");
    // rx knows slow before slow stops serving: its send there needs no greeting.
    ASSERT_EQ(SendMessageA(rx.top, peer::kCallBack, reinterpret_cast<WPARAM>(slow.top), 1), 1002);
    RawChannel first, second;
    std::vector<int> socks;
    for (RawChannel *ch : {&first, &second}) {
        ASSERT_NE(ch->head, nullptr);
        int sock = rawConnect(station_->path(), rx.pid);
        ASSERT_GE(sock, 0);
        socks.push_back(sock);
        bool offered = false;
        ASSERT_TRUE(greet(sock, offered));
        uint32_t status = 1;
        std::vector<int> handed{dup(ch->memfd), dup(ch->pipeFds[0])};
        bool answered = offer(sock, handed, status, ch->theirs);
        for (int fd : handed)
            close(fd);
        ASSERT_TRUE(answered);
        ASSERT_EQ(status, 0u);
    }
    const std::string station = station_->path();
    ASSERT_TRUE(PostMessageA(slow.top, peer::kHang, 0, 60000));
    ASSERT_TRUE(waitForMarker(station, slow.pid));
    // rx busy while both frames come: its next round finds both rung.
    ASSERT_TRUE(PostMessageA(rx.top, peer::kHang, 0, 60000));
    ASSERT_TRUE(waitForMarker(station, rx.pid));
    first.write(sendFrame(rx.top, peer::kCallBack, reinterpret_cast<uintptr_t>(slow.top), 5, 21));
    second.write(sendFrame(rx.top, peer::kAdd, 30, 12, 22));
    releaseHang(station, rx.pid);

    RawHeader h{};
    std::string body;
    EXPECT_TRUE(second.readReply(h, body, 10000)) << "the second sender was not served";
    EXPECT_FALSE(hangEnded(station, slow.pid)) << "served only after the first procedure's wait";
    EXPECT_EQ(h.id, 22u);
    EXPECT_EQ(replyResult(body), 42);
    releaseHang(station, slow.pid);
    ASSERT_TRUE(first.readReply(h, body, 10000));
    EXPECT_EQ(h.id, 21u);
    EXPECT_EQ(replyResult(body), 1010);
    for (int sock : socks)
        close(sock);
}

// A forked child keeps none of its parent's send channels: no mapping, so
// it can neither write into them nor keep their memory.
TEST_F(IpcTest, AForkedChildKeepsNoSendChannelOfItsParent)
{
    auto &p = startPeer("peerA");
    ASSERT_EQ(SendMessageA(p.top, peer::kAdd, 1, 2), 3);
    ASSERT_EQ(SendMessageA(p.top, peer::kAdd, 2, 2), 4);
    ASSERT_GE(channelMappings(getpid()), 1);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(channelMappings(getpid()) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child kept a mapping";
    EXPECT_EQ(SendMessageA(p.top, peer::kAdd, 20, 22), 42);
}

} // namespace
} // namespace platform_test
