// Serving other processes: accepting connections, checking who connects,
// reading frames and running sent messages (posts come through the post
// pump, post_pump.h). Nothing here waits for one peer: answers a peer does not read
// stay queued on its connection and are written as it reads, and a peer
// that stops (mid-frame, before its handshake, or while leaving answers
// unread) is dropped after a bounded time.
#include "ipc_server.h"

#include "admission.h"
#include "clock.h"
#include "connection.h"
#include "deadlines.h"
#include "delivery.h"
#include "diag.h"
#include "fork_reset.h"
#include "post_pump.h"
#include "self_pid.h"
#include "status_page.h"
#include "trace.h"
#include "transport.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>

namespace w32u {

namespace {

constexpr int kFramesPerRound = 256;
// Answers queued for a peer that does not read them, beyond what its socket
// holds. Far more than a peer of ours ever leaves unread.
constexpr size_t kMaxQueuedAnswers = 256 * 1024;
// A serving round that comes this much after a deadline means the thread was
// busy elsewhere; that time is not held against peers.
constexpr long long kLateSlackMs = 50;

struct Server {
    const ThreadQueue *owner = nullptr; // the receiving thread's queue
    QueueWaitSet queue;                 // its descriptors
    int listenFd = -1;
    int timerFd = -1;
    // Readable while complete frames wait in buffers (level semantics); in
    // the queue's sendEp, so every wait of the thread sees them.
    int backlogFd = -1;
    bool backlogShown = false;
    // Everything in the queue's sendEp, and its newPostFd: the receiving
    // thread's GetMessageA waits here and learns at once which descriptors
    // are ready. Kept in step with sendEp by watch() and unwatch().
    int waitEp = -1;
    std::vector<epoll_event> woken; // what the last wait reported, not yet served
    ConnMap conns;
    // Connections with a send channel, by the descriptor its peer rings.
    ConnMap bells;
    // Outgoing connections of this thread with frames the peer has not read.
    ConnMap flushing;
    bool backlog = false;      // frames left buffered by the per-round limit
    bool acceptPaused = false; // out of descriptors: listening resumes when one closes
    long long timerDueMs = 0;  // when the stall timer is set to fire; 0: disarmed
    long long leftMs = 0;      // when the thread last left the layer for the application's code
    size_t maxConns = 0; // incoming connections at most; half of them may be in their handshake
};

// Touched only by the receiving thread.
Server g_server;
thread_local bool t_receiver = false;
// The queue of the thread that takes up the receiving role next, between a
// hand-over and its next serve or wait; null otherwise.
std::atomic<const ThreadQueue *> g_heir{nullptr};

// Raises or lowers the backlog descriptor so that it is readable exactly
// while `on`.
void showBacklog(bool on)
{
    if (on == g_server.backlogShown || g_server.backlogFd < 0)
        return;
    uint64_t v = 1;
    if (on) {
        while (write(g_server.backlogFd, &v, sizeof v) < 0 && errno == EINTR) {
        }
    } else {
        while (read(g_server.backlogFd, &v, sizeof v) < 0 && errno == EINTR) {
        }
    }
    g_server.backlogShown = on;
}

// Complete frames held in a buffer keep the descriptor readable, so that no
// frame waits in memory while the event loop sees nothing to do.
void markBacklog()
{
    g_server.backlog = true;
    showBacklog(true);
}

void control(int op, int fd, uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    epoll_ctl(g_server.queue.sendEp, op, fd, &ev);
    epoll_ctl(g_server.waitEp, op, fd, &ev);
}

void watchIn(int ep, int fd)
{
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
}

void watch(int fd)
{
    control(EPOLL_CTL_ADD, fd, EPOLLIN);
}

void unwatch(int fd)
{
    epoll_ctl(g_server.queue.sendEp, EPOLL_CTL_DEL, fd, nullptr);
    epoll_ctl(g_server.waitEp, EPOLL_CTL_DEL, fd, nullptr);
}

// A connection with answers waiting to be written is watched for room to
// write, and not read: a peer that does not take its answers gets no more
// requests served until it does.
void updateInterest(const Conn &c)
{
    // A channel's peer rings when it has taken answers: its socket stays
    // watched for its end and descriptors only.
    if (c.fd >= 0 && !c.channel)
        control(EPOLL_CTL_MOD, c.fd, outputPending(c) ? EPOLLOUT : EPOLLIN);
}

void dropConn(const std::shared_ptr<Conn> &c)
{
    if (c->channel) {
        unwatch(c->channel->bellFd());
        g_server.bells.erase(c->channel->bellFd());
    }
    if (c->fd >= 0) {
        unwatch(c->fd);
        g_server.conns.erase(c->fd);
    }
    c->close();
    if (g_server.acceptPaused) {
        g_server.acceptPaused = false;
        watch(g_server.listenFd);
    }
}

void protocolError(const std::shared_ptr<Conn> &c, const std::string &why)
{
    diagf("connection from process %d closed: %s", c->peerPid, why.c_str());
    dropConn(c);
}

// Makes room for one more connection; false when there is none to give up.
bool makeRoom()
{
    if (inHandshake(g_server.conns) >= g_server.maxConns / 2) {
        if (auto v = sheddable(g_server.conns, false)) {
            noteShed("dropped a connection still in its handshake to make room", g_server.maxConns);
            dropConn(v);
        }
    }
    if (g_server.conns.size() < g_server.maxConns)
        return true;
    if (auto v = sheddable(g_server.conns, true)) {
        noteShed(v->helloDone ? "dropped the longest idle connection to make room"
                              : "dropped a connection still in its handshake to make room",
                 g_server.maxConns);
        dropConn(v);
        return true;
    }
    noteShed("refused a connection: every connection is busy", g_server.maxConns);
    return false;
}

bool sameUser(int fd, ucred &cred)
{
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// Accepts every waiting connection; a new one may already hold frames, so
// it joins `ready` to be read in the same round.
void acceptAll(std::vector<std::shared_ptr<Conn>> &ready)
{
    int listenFd = g_server.listenFd;
    for (;;) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EMFILE || errno == ENFILE) {
                // The pending connection would keep the descriptor readable
                // and spin the loop: stop watching until a connection ends.
                diag("out of file descriptors: no new connections until one closes");
                unwatch(listenFd);
                g_server.acceptPaused = true;
            }
            return;
        }
        ucred cred{};
        if (!sameUser(fd, cred)) {
            diagf("refused a connection from user id %d", static_cast<int>(cred.uid));
            close(fd);
            continue;
        }
        if (!makeRoom()) {
            close(fd);
            continue;
        }
        auto c = std::make_shared<Conn>();
        c->fd = fd;
        c->peerPid = cred.pid;
        c->acceptedMs = c->lastActiveMs = nowMs();
        watch(fd);
        g_server.conns[fd] = c;
        ready.push_back(c);
    }
}

// Queues a frame for the peer; what its socket does not take now is written
// as it reads.
void answer(const std::shared_ptr<Conn> &c, uint16_t type, uint32_t id, const void *body, size_t size)
{
    if (c->closed)
        return;
    bool wasPending = outputPending(*c);
    iovec part{const_cast<void *>(body), size};
    if (!queueFrame(*c, type, 0, id, &part, 1, kMaxQueuedAnswers)) {
        if (c->channel && c->channel->broken())
            protocolError(c, std::string("its channel broke: ") + c->channel->broken());
        else if (c->fd >= 0 && c->out.size() + size > kMaxQueuedAnswers)
            protocolError(c, "it leaves too many answers unread");
        else
            dropConn(c);
        return;
    }
    if (outputPending(*c) != wasPending)
        updateInterest(*c);
}

void reply(const std::shared_ptr<Conn> &c, uint32_t id, ReplyStatus status, LRESULT result)
{
    ReplyBody body{status, 0, static_cast<int64_t>(result)};
    answer(c, kFrameReply, id, &body, sizeof body);
}

bool handleHello(const std::shared_ptr<Conn> &c, const Frame &f)
{
    HelloBody hello{};
    if (f.header.type != kFrameHello || f.body.size() != sizeof hello) {
        protocolError(c, "no handshake");
        return false;
    }
    memcpy(&hello, f.body.data(), sizeof hello);
    if (hello.magic != kWireMagic) {
        protocolError(c, "not a handshake of this layer (wrong magic number)");
        return false;
    }
    if (hello.version != kWireVersion) {
        protocolError(c, "unsupported handshake (version " + std::to_string(hello.version) + ")");
        return false;
    }
    c->helloDone = true;
    // A sender of the older version offers no channel and is served on the
    // socket as before.
    uint16_t offer = (hello.reserved & kHelloSendChannel) ? kHelloSendChannel : 0;
    c->channelOffered = offer != 0;
    HelloBody mine{kWireMagic, kWireVersion, offer, static_cast<uint32_t>(selfPid())};
    answer(c, kFrameHello, 0, &mine, sizeof mine);
    return !c->closed;
}

// Checks a Send or Post body; the data of WM_COPYDATA follows the fixed
// part, or is in the memory file that came with the frame.
bool parseMessage(const Frame &f, MessageBody &m, std::string &why)
{
    if (f.body.size() < sizeof m) {
        why = "short message frame";
        return false;
    }
    memcpy(&m, f.body.data(), sizeof m);
    bool copy = (f.header.flags & kFlagCopyData) != 0;
    bool file = (f.header.flags & kFlagCopyDataFile) != 0;
    if (copy != (m.msg == WM_COPYDATA) || (f.header.type == kFramePost && copy) || (file && !copy)) {
        why = "WM_COPYDATA framing mismatch";
        return false;
    }
    if ((copy && !file ? m.copyDataSize : 0) != f.body.size() - sizeof m) {
        why = "message size mismatch";
        return false;
    }
    if (file && (m.copyDataSize == 0 || m.copyDataSize > kMaxCopyData)) {
        why = "WM_COPYDATA of " + std::to_string(m.copyDataSize) +
              " bytes in a memory file (from 1 byte to " + std::to_string(kMaxCopyData >> 20) +
              " MiB)";
        return false;
    }
    return true;
}

// A post that finds the thread's queue at its quota is dropped, as on
// Windows; the connection stays.
void handlePost(const std::shared_ptr<Conn> &c, const MessageBody &m)
{
    PostOutcome posted = deliverPosted(m.target, m.msg, m.wParam, static_cast<LPARAM>(m.lParam));
    if (posted == PostOutcome::QueueFull && !c->postDropNoted) {
        c->postDropNoted = true;
        diagf("posts from process %d dropped: the queue of window %08x is full", c->peerPid,
              m.target);
    }
    const char *outcome = posted == PostOutcome::Posted      ? "queued"
                          : posted == PostOutcome::QueueFull ? "queue-full"
                                                             : "no-window";
    if (traceEnabled())
        traceMessage("recv-post", static_cast<int>(m.senderPid), m.target, selfPid(), m.msg,
                     m.wParam, static_cast<LPARAM>(m.lParam), 0, outcome);
}

// Runs a sent message; the receiver's copy of WM_COPYDATA's data is private
// and lives for the call: its part of the frame, or its view of the file.
LRESULT runSent(const MessageBody &m, void *data, SendOutcome &outcome)
{
    COPYDATASTRUCT cds{};
    LPARAM lParam = static_cast<LPARAM>(m.lParam);
    if (m.msg == WM_COPYDATA) {
        cds.dwData = static_cast<ULONG_PTR>(m.dwData);
        cds.cbData = m.copyDataSize;
        cds.lpData = m.copyDataSize ? data : nullptr;
        lParam = reinterpret_cast<LPARAM>(&cds);
    }
    return deliverSent(m.target, m.msg, m.wParam, lParam, outcome);
}

void handleMessage(const std::shared_ptr<Conn> &c, Frame &f)
{
    MessageBody m{};
    std::string why;
    if (!parseMessage(f, m, why)) {
        protocolError(c, why);
        return;
    }
    if (f.header.type == kFramePost) {
        handlePost(c, m);
        return;
    }
    void *data = f.body.data() + sizeof m;
    CopyDataView view;
    if (f.header.flags & kFlagCopyDataFile) {
        bool mapped = view.open(f.file.get(), m.copyDataSize, why);
        f.file.reset(); // the mapping, if any, keeps the file
        if (!mapped) {
            protocolError(c, "WM_COPYDATA of " + std::to_string(m.copyDataSize) +
                                 " bytes refused: " + why);
            return;
        }
        data = view.data();
    }
    ++c->handling;
    g_server.leftMs = nowMs();
    SendOutcome outcome = SendOutcome::NoWindow;
    LRESULT result = runSent(m, data, outcome);
    --c->handling;
    bool delivered = outcome == SendOutcome::Done;
    if (traceEnabled())
        traceMessage("recv-send", static_cast<int>(m.senderPid), m.target, selfPid(), m.msg,
                     m.wParam, static_cast<LPARAM>(m.lParam), result, delivered ? "ok" : "no-window");
    reply(c, f.header.id, delivered ? kReplyDone : kReplyNoWindow, delivered ? result : 0);
}

// A sender hands its channel over: checked and mapped, and answered with our
// wake-up pipe; from the answer on, its frames and ours go through the
// channel. One that cannot be taken (not ours to trust, or no room) is
// refused and the connection stays on the socket.
void handleChannel(const std::shared_ptr<Conn> &c, Frame &f)
{
    ChannelBody body{};
    if (f.body.size() == sizeof body)
        memcpy(&body, f.body.data(), sizeof body);
    std::string why;
    int bellForPeer = -1;
    std::unique_ptr<SendChannel> ch;
    if (c->channel || f.body.size() != sizeof body || body.magic != kSendChannelMagic)
        why = "not a channel of this layer";
    else if (outputPending(*c))
        why = "answers wait on its socket";
    else
        ch = SendChannel::adopt(f.file.release(), f.file2.release(), bellForPeer, why);
    ChannelBody answerBody{kSendChannelMagic, ch ? 0u : 1u};
    if (!ch) {
        diagf("connection from process %d: send channel refused: %s", c->peerPid, why.c_str());
        answer(c, kFrameChannel, f.header.id, &answerBody, sizeof answerBody);
        return;
    }
    iovec part{&answerBody, sizeof answerBody};
    ScopedFd bell(fcntl(bellForPeer, F_DUPFD_CLOEXEC, 0));
    if (bell.get() < 0 ||
        !queueFrame(*c, kFrameChannel, 0, f.header.id, &part, 1, kMaxQueuedAnswers, std::move(bell)) ||
        outputPending(*c)) {
        protocolError(c, "its send channel could not be answered");
        return;
    }
    c->channel = std::move(ch);
    int fd = c->channel->bellFd();
    g_server.bells[fd] = c;
    watch(fd);
}

void checkStalls(bool fired);

// Handles one complete frame; returns 1 for a sent message served.
int handleFrame(const std::shared_ptr<Conn> &c, Frame &f)
{
    c->lastActiveMs = nowMs();
    if (!c->helloDone) {
        handleHello(c, f);
        return 0;
    }
    if (f.header.type == kFrameChannel) {
        handleChannel(c, f);
        return 0;
    }
    if (f.header.type != kFrameSend && f.header.type != kFramePost) {
        protocolError(c, "unexpected frame type " + std::to_string(f.header.type));
        return 0;
    }
    // A procedure may wait in a nested loop; what is buffered behind its
    // message must stay visible meanwhile.
    if (f.header.type == kFrameSend && hasCompleteFrame(*c))
        markBacklog();
    // Deadlines that began in this round are set before a procedure runs, so
    // that the time it takes is recognised as the thread's absence. Posts
    // made before this message was sent are queued before it runs.
    if (f.header.type == kFrameSend) {
        checkStalls(false);
        drainPosts((f.header.flags & kFlagPostersKnown) == 0);
    }
    handleMessage(c, f);
    return f.header.type == kFrameSend;
}

// Reads and handles what one connection has; returns sent messages served.
int serveConn(const std::shared_ptr<Conn> &c)
{
    int served = 0;
    for (int frames = 0; !c->closed;) {
        Frame f;
        std::string why;
        FrameStatus st = nextFrame(*c, f, why);
        if (st == FrameStatus::Bad) {
            protocolError(c, why);
            break;
        }
        if (st == FrameStatus::Ready) {
            served += handleFrame(c, f);
            if (++frames >= kFramesPerRound && hasCompleteFrame(*c)) {
                g_server.backlog = true;
                break;
            }
            continue;
        }
        // Nothing of a next frame is buffered: whatever the peer sends next
        // keeps the descriptor readable, so there is no need to read until
        // the socket is empty. Nor is a peer read while its answers wait.
        if ((frames > 0 && c->in.empty()) || outputPending(*c))
            break;
        ReadStatus r = readSome(*c);
        if (r == ReadStatus::Progress)
            continue;
        if (r == ReadStatus::OverLimit)
            protocolError(c, "too much data held for incomplete frames (" +
                                 std::to_string(kMaxHeldIncoming >> 20) + " MiB across connections)");
        else if (r == ReadStatus::Eof && !c->in.empty())
            protocolError(c, "truncated frame");
        else if (r != ReadStatus::WouldBlock)
            dropConn(c);
        break;
    }
    return served;
}

// Writes what a peer has room for; the connection is read again once its
// answers are out.
void flushConn(const std::shared_ptr<Conn> &c)
{
    if (!outputPending(*c))
        return;
    if (!flushOut(*c)) {
        dropConn(c);
        return;
    }
    if (!outputPending(*c)) {
        updateInterest(*c);
        if (c->partialSinceMs)
            c->partialSinceMs = nowMs(); // it was not read meanwhile
    }
}

// A channel's wake-up is taken only as its connection is served, not when
// the round collects it: a procedure of an earlier connection in the round
// may wait (a send of its own), and serves whatever stays readable
// meanwhile. A wake-up taken before would leave this peer's frames unread
// for all that wait, and its ring unarmed, so its next frames would not
// ring either.
int serveRung(const std::shared_ptr<Conn> &c)
{
    c->channel->drainBell();
    flushConn(c);
    return serveConn(c);
}

void flushOutgoing(int fd)
{
    auto it = g_server.flushing.find(fd);
    std::shared_ptr<Conn> c = it->second;
    if (!c->closed && c->channel)
        c->channel->drainBell();
    if (!c->closed && flushOut(*c) && outputPending(*c))
        return;
    if (!c->closed && wakeFd(*c) == fd)
        unwatch(fd);
    g_server.flushing.erase(it);
}

// Time during which the thread was away (in a window procedure, or in the
// application's code outside the layer) is not held against peers. It shows
// as a deadline that passed without the thread coming to the timer in time;
// the whole time since the thread left the layer is then given back.
void creditAbsence(long long now)
{
    if (g_server.timerDueMs == 0 || now <= g_server.timerDueMs + kLateSlackMs)
        return;
    long long away = now - (g_server.leftMs ? g_server.leftMs : g_server.timerDueMs);
    for (auto &e : g_server.conns)
        shiftClocks(*e.second, away);
    for (auto &e : g_server.flushing)
        shiftClocks(*e.second, away);
    g_server.leftMs = now;
    g_server.timerDueMs = now; // credited up to now; checkStalls sets the timer again
}

void setTimer(long long next, long long now, bool fired)
{
    if (next == g_server.timerDueMs && !fired)
        return; // most rounds leave the deadline as it was
    itimerspec due{};
    if (next) {
        long long in = std::max(1LL, next - now);
        due.it_value.tv_sec = in / 1000;
        due.it_value.tv_nsec = (in % 1000) * 1000000;
    }
    timerfd_settime(g_server.timerFd, 0, &due, nullptr);
    g_server.timerDueMs = next;
}

// Drops peers that stopped in the middle of a frame, before their handshake
// or while leaving frames unread, and arms the timer for the next such
// deadline (disarmed when there is none: idle costs nothing).
// The connections of `map` whose deadline has passed; `next` becomes the
// earliest deadline still to come.
std::vector<int> overdue(const ConnMap &map, long long now, long long &next)
{
    std::vector<int> out;
    for (auto &e : map) {
        long long due = dueOf(*e.second);
        if (due && due <= now)
            out.push_back(e.first);
        else if (due && (next == 0 || due < next))
            next = due;
    }
    return out;
}

void checkStalls(bool fired)
{
    long long now = nowMs();
    creditAbsence(now);
    long long next = 0;
    for (int fd : overdue(g_server.conns, now, next)) {
        auto it = g_server.conns.find(fd);
        if (it == g_server.conns.end())
            continue; // gone with an earlier one's drop
        auto c = it->second;
        protocolError(c, stallReason(*c, now));
    }
    for (int fd : overdue(g_server.flushing, now, next)) {
        auto it = g_server.flushing.find(fd);
        if (it == g_server.flushing.end())
            continue;
        auto c = it->second;
        diagf("connection to process %d closed: it stopped reading (%zu bytes unsent)", c->peerPid,
              c->out.size());
        unwatch(fd);
        c->close();
        g_server.flushing.erase(fd);
    }
    setTimer(next, now, fired);
}

// Takes what a wait reported (or asks epoll) and serves it; returns sent
// messages served and whether the stall timer fired.
int serveReady(bool &timer)
{
    int served = 0;
    int listenFd = g_server.listenFd;
    std::vector<std::shared_ptr<Conn>> ready;
    epoll_event evs[32];
    int n;
    do {
        // Readiness is level-triggered, so events kept from the wait may be
        // stale at worst: a read then finds nothing, and no harm is done.
        if (!g_server.woken.empty()) {
            n = static_cast<int>(g_server.woken.size());
            std::copy(g_server.woken.begin(), g_server.woken.end(), evs);
            g_server.woken.clear();
        } else {
            n = epoll_wait(g_server.queue.sendEp, evs, 32, 0);
        }
        for (int i = 0; i < n; ++i) {
            int fd = evs[i].data.fd;
            if (fd == listenFd) {
                acceptAll(ready);
            } else if (fd == g_server.timerFd) {
                timer = true;
            } else if (g_server.conns.count(fd)) {
                auto c = g_server.conns[fd];
                flushConn(c);
                ready.push_back(c);
            } else if (g_server.bells.count(fd)) {
                // Rung, and kept rung until served: see serveRung.
                ready.push_back(g_server.bells[fd]);
            } else if (g_server.flushing.count(fd)) {
                flushOutgoing(fd);
            }
        }
        if (g_server.backlog) {
            g_server.backlog = false;
            for (auto &e : g_server.conns)
                if (hasCompleteFrame(*e.second))
                    ready.push_back(e.second);
        }
        for (auto &c : ready)
            served += c->channel ? serveRung(c) : serveConn(c);
        ready.clear();
    } while (n == 32);
    return served;
}

// On the receiving thread: an outgoing connection of this thread whose
// queued frames the peer has not read yet. They are written as the peer
// reads, in the serving rounds; a peer that reads no whole frame for the
// stall time is dropped. False on other threads (the caller writes them
// itself).
bool flushInRounds(const std::shared_ptr<Conn> &c)
{
    if (!t_receiver || g_server.owner == nullptr)
        return false;
    if (c->closed || !outputPending(*c))
        return true;
    // A channel's peer rings when it has taken frames; a socket is watched
    // for room.
    auto &slot = g_server.flushing[wakeFd(*c)];
    if (slot != c) { // new, or the number of a connection closed since
        slot = c;
        control(EPOLL_CTL_ADD, wakeFd(*c), c->channel ? EPOLLIN : EPOLLOUT);
    }
    // The stall deadline may be earlier than the one the timer is set for.
    checkStalls(false);
    return true;
}

// A forked child never serves its parent's socket or connections: their
// descriptors are closed with the station's sockets (membership), the rest
// here; the parent's objects are left behind unused.
void forgetParentInChild()
{
    for (int fd : {g_server.timerFd, g_server.backlogFd, g_server.waitEp})
        if (fd >= 0)
            close(fd);
    new (&g_server) Server();
    t_receiver = false;
    g_heir = nullptr;
}

const bool g_forkHook = (onForkChild(forgetParentInChild), true);

void addTo(int ep, int fd, uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
}

} // namespace

void serverHandOver(const ThreadQueue &heir, const QueueWaitSet &waits)
{
    QueueWaitSet next = waits;
    // The wait set mirrors the queue's sendEp: it follows the heir's queue.
    epoll_ctl(g_server.waitEp, EPOLL_CTL_DEL, g_server.queue.sendFd, nullptr);
    epoll_ctl(g_server.waitEp, EPOLL_CTL_DEL, g_server.queue.newPostFd, nullptr);
    watchIn(g_server.waitEp, next.sendFd);
    watchIn(g_server.waitEp, next.newPostFd);
    // The old sendEp goes with the ending thread's queue.
    if (g_server.listenFd >= 0 && !g_server.acceptPaused)
        addTo(next.sendEp, g_server.listenFd, EPOLLIN);
    addTo(next.sendEp, g_server.timerFd, EPOLLIN);
    addTo(next.sendEp, g_server.backlogFd, EPOLLIN);
    for (auto &e : g_server.conns)
        if (e.second->fd >= 0)
            addTo(next.sendEp, e.second->fd,
                  outputPending(*e.second) && !e.second->channel ? EPOLLOUT : EPOLLIN);
    for (auto &e : g_server.bells)
        addTo(next.sendEp, e.first, EPOLLIN);
    for (auto &e : g_server.flushing)
        if (!e.second->closed && e.second->fd >= 0)
            addTo(next.sendEp, e.first, e.second->channel ? EPOLLIN : EPOLLOUT);
    g_server.queue = next;
    g_server.owner = &heir;
    t_receiver = false;
    g_heir.store(&heir, std::memory_order_release);
}

void serverTakeUp(const ThreadQueue &q)
{
    if (t_receiver || g_heir.load(std::memory_order_acquire) != &q)
        return;
    g_heir.store(nullptr, std::memory_order_relaxed);
    t_receiver = true;
    g_server.leftMs = nowMs();
}

void serverStart(const ThreadQueue &receiver, const QueueWaitSet &waits, int listenFd)
{
    g_server.owner = &receiver;
    g_server.queue = waits;
    g_server.listenFd = listenFd;
    g_server.maxConns = connectionLimit();
    t_receiver = true;
    g_server.timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    g_server.backlogFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_server.waitEp = epoll_create1(EPOLL_CLOEXEC);
    // sendFd is in sendEp already; the wait set mirrors it.
    watchIn(g_server.waitEp, g_server.queue.sendFd);
    watchIn(g_server.waitEp, g_server.queue.newPostFd);
    watch(listenFd);
    watch(g_server.timerFd);
    watch(g_server.backlogFd);
    setOutputAdopter(flushInRounds);
}

void serverShutdown()
{
    // The socket is closed already: its number must not be watched again.
    g_server.listenFd = -1;
    g_server.acceptPaused = false;
    auto conns = g_server.conns;
    for (auto &e : conns)
        dropConn(e.second);
    for (auto &e : g_server.flushing)
        if (!e.second->closed)
            unwatch(e.first);
    for (int fd : {g_server.timerFd, g_server.backlogFd}) {
        if (fd >= 0) {
            epoll_ctl(g_server.queue.sendEp, EPOLL_CTL_DEL, fd, nullptr);
            close(fd);
        }
    }
    if (g_server.waitEp >= 0)
        close(g_server.waitEp);
    g_server = Server();
    t_receiver = false;
    g_heir = nullptr;
}

bool onReceivingThread()
{
    return t_receiver;
}

int ipcServe(ThreadQueue &q)
{
    serverTakeUp(q);
    if (!t_receiver || &q != g_server.owner)
        return 0;
    noteActivity();
    // A connection closed by its thread left an entry with a stale number.
    for (auto it = g_server.flushing.begin(); it != g_server.flushing.end();)
        it = it->second->closed ? g_server.flushing.erase(it) : std::next(it);
    creditAbsence(nowMs());
    bool timer = false;
    int served = serveReady(timer);
    if (timer) {
        uint64_t expirations;
        if (read(g_server.timerFd, &expirations, sizeof expirations) < 0) {
            // nothing to take: it was set anew meanwhile
        }
    }
    checkStalls(timer);
    // Frames left by the per-round limit keep the descriptor readable.
    showBacklog(g_server.backlog);
    g_server.leftMs = nowMs();
    return served;
}

bool ipcWaitForAnything(ThreadQueue &q)
{
    serverTakeUp(q);
    if (!t_receiver || &q != g_server.owner || g_server.waitEp < 0)
        return false;
    epoll_event evs[32];
    int n = epoll_wait(g_server.waitEp, evs, 32, -1);
    if (n < 0 && errno != EINTR)
        return false; // the plain wait of the caller takes over
    g_server.woken.clear();
    for (int i = 0; i < n; ++i) {
        int fd = evs[i].data.fd;
        if (fd == g_server.queue.newPostFd) {
            uint64_t count;
            while (read(g_server.queue.newPostFd, &count, sizeof count) < 0 && errno == EINTR) {
            }
        } else if (fd != g_server.queue.sendFd && fd != g_server.backlogFd) {
            // sendFd's news are in the queue itself, the backlog's in the buffers
            g_server.woken.push_back(evs[i]);
        }
    }
    return true;
}

} // namespace w32u
