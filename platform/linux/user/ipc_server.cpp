// Serving other processes: accepting connections, checking who connects,
// reading frames, queueing posts and running sent messages.
#include "ipc_server.h"

#include "conn.h"
#include "diag.h"
#include "identity.h"
#include "ipc.h"
#include "trace.h"

#include <errno.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace w32u {

namespace {

constexpr int kFramesPerRound = 256;

struct Server {
    ThreadQueue *queue = nullptr;
    int timerFd = -1;
    // Everything in the queue's sendEp, and its newPostFd: the receiving
    // thread's GetMessageA waits here and learns at once which descriptors
    // are ready. Kept in step with sendEp by watch() and unwatch().
    int waitEp = -1;
    std::vector<epoll_event> woken; // what the last wait reported, not yet served
    std::map<int, std::shared_ptr<Conn>> conns;
    bool backlog = false; // frames left buffered by the per-round limit
    bool acceptPaused = false; // out of descriptors: listening resumes when one closes
    long long timerDueMs = 0; // when the stall timer is set to fire; 0: disarmed
};

// Touched only by the receiving thread.
Server g_server;
thread_local bool t_receiver = false;

// Complete frames held in a buffer keep the descriptor readable, so that no
// frame waits in memory while the event loop sees nothing to do.
void markBacklog()
{
    g_server.backlog = true;
    std::lock_guard<std::mutex> lock(layer().mu);
    g_server.queue->ipcBacklog = true;
    g_server.queue->updateWakeLocked();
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
    watchIn(g_server.queue->sendEp, fd);
    watchIn(g_server.waitEp, fd);
}

void unwatch(int fd)
{
    epoll_ctl(g_server.queue->sendEp, EPOLL_CTL_DEL, fd, nullptr);
    epoll_ctl(g_server.waitEp, EPOLL_CTL_DEL, fd, nullptr);
}

void dropConn(const std::shared_ptr<Conn> &c)
{
    if (c->fd >= 0) {
        unwatch(c->fd);
        g_server.conns.erase(c->fd);
    }
    c->close();
    if (g_server.acceptPaused) {
        g_server.acceptPaused = false;
        watch(listeningFd());
    }
}

void protocolError(const std::shared_ptr<Conn> &c, const std::string &why)
{
    diagf("connection from process %d closed: %s", c->peerPid, why.c_str());
    dropConn(c);
}

// Accepts every waiting connection; a new one may already hold frames, so
// it joins `ready` to be read in the same round.
void acceptAll(std::vector<std::shared_ptr<Conn>> &ready)
{
    int listenFd = listeningFd();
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
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
            diagf("refused a connection from user id %d", static_cast<int>(cred.uid));
            close(fd);
            continue;
        }
        auto c = std::make_shared<Conn>();
        c->fd = fd;
        c->peerPid = cred.pid;
        watch(fd);
        g_server.conns[fd] = c;
        ready.push_back(c);
    }
}

void reply(const std::shared_ptr<Conn> &c, uint32_t id, ReplyStatus status, LRESULT result)
{
    ReplyBody body{status, 0, static_cast<int64_t>(result)};
    iovec part{&body, sizeof body};
    if (!c->closed && !writeFrame(*c, kFrameReply, 0, id, &part, 1))
        dropConn(c);
}

bool handleHello(const std::shared_ptr<Conn> &c, const Frame &f)
{
    HelloBody hello{};
    if (f.header.type != kFrameHello || f.body.size() != sizeof hello) {
        protocolError(c, "no handshake");
        return false;
    }
    memcpy(&hello, f.body.data(), sizeof hello);
    if (hello.magic != kWireMagic || hello.version != kWireVersion) {
        protocolError(c, "unsupported handshake (version " + std::to_string(hello.version) + ")");
        return false;
    }
    c->helloDone = true;
    HelloBody mine{kWireMagic, kWireVersion, 0, static_cast<uint32_t>(selfPid())};
    iovec part{&mine, sizeof mine};
    if (!writeFrame(*c, kFrameHello, 0, 0, &part, 1))
        dropConn(c);
    return !c->closed;
}

// Checks a Send or Post body; the data of WM_COPYDATA follows the fixed part.
bool parseMessage(const Frame &f, MessageBody &m, std::string &why)
{
    if (f.body.size() < sizeof m) {
        why = "short message frame";
        return false;
    }
    memcpy(&m, f.body.data(), sizeof m);
    bool copy = (f.header.flags & kFlagCopyData) != 0;
    if (copy != (m.msg == WM_COPYDATA) || (f.header.type == kFramePost && copy)) {
        why = "WM_COPYDATA framing mismatch";
        return false;
    }
    if ((copy ? m.copyDataSize : 0) != f.body.size() - sizeof m) {
        why = "message size mismatch";
        return false;
    }
    return true;
}

void handleMessage(const std::shared_ptr<Conn> &c, Frame &f)
{
    MessageBody m{};
    std::string why;
    if (!parseMessage(f, m, why)) {
        protocolError(c, why);
        return;
    }
    std::shared_ptr<Window> w = findLocal(m.target);
    if (f.header.type == kFramePost) {
        bool queued = false;
        {
            std::lock_guard<std::mutex> lock(layer().mu);
            if (w && !w->owner->gone) {
                postLocked(*w->owner, w->handle, m.msg, m.wParam, static_cast<LPARAM>(m.lParam));
                queued = true;
            }
        }
        if (traceEnabled())
            traceMessage("recv-post", static_cast<int>(m.senderPid), m.target, selfPid(), m.msg,
                         m.wParam, static_cast<LPARAM>(m.lParam), 0, queued ? "queued" : "no-window");
        return;
    }
    LRESULT result = 0;
    bool delivered = false;
    if (w) {
        // The receiver's copy of the data is private and lives for the call.
        COPYDATASTRUCT cds{};
        LPARAM lParam = static_cast<LPARAM>(m.lParam);
        if (m.msg == WM_COPYDATA) {
            cds.dwData = static_cast<ULONG_PTR>(m.dwData);
            cds.cbData = m.copyDataSize;
            cds.lpData = m.copyDataSize ? f.body.data() + sizeof m : nullptr;
            lParam = reinterpret_cast<LPARAM>(&cds);
        }
        result = sendLocal(w, m.msg, m.wParam, lParam, true, delivered);
    }
    if (traceEnabled())
        traceMessage("recv-send", static_cast<int>(m.senderPid), m.target, selfPid(), m.msg, m.wParam,
                     static_cast<LPARAM>(m.lParam), result, delivered ? "ok" : "no-window");
    reply(c, f.header.id, delivered ? kReplyDone : kReplyNoWindow, delivered ? result : 0);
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
            if (!c->helloDone) {
                handleHello(c, f);
            } else if (f.header.type == kFrameSend || f.header.type == kFramePost) {
                served += f.header.type == kFrameSend;
                // A procedure may wait in a nested loop; what is buffered
                // behind its message must stay visible meanwhile.
                if (f.header.type == kFrameSend && hasCompleteFrame(*c))
                    markBacklog();
                handleMessage(c, f);
            } else {
                protocolError(c, "unexpected frame type " + std::to_string(f.header.type));
            }
            if (++frames >= kFramesPerRound && hasCompleteFrame(*c)) {
                g_server.backlog = true;
                break;
            }
            continue;
        }
        // Nothing of a next frame is buffered: whatever the peer sends next
        // keeps the descriptor readable, so there is no need to read until
        // the socket is empty.
        if (frames > 0 && c->start == c->end)
            break;
        ReadStatus r = readSome(*c);
        if (r == ReadStatus::Progress)
            continue;
        if (r == ReadStatus::Eof && c->end > c->start)
            protocolError(c, "truncated frame");
        else if (r != ReadStatus::WouldBlock)
            dropConn(c);
        break;
    }
    return served;
}

// Drops peers that stopped in the middle of a frame, and arms the timer for
// the next such deadline (disarmed when there is none: idle costs nothing).
void checkStalls()
{
    long long now = nowMs();
    long long next = 0;
    std::vector<std::shared_ptr<Conn>> stalled;
    for (auto &e : g_server.conns) {
        long long since = e.second->partialSinceMs;
        if (since == 0)
            continue;
        long long due = since + stallTimeoutMs();
        if (due <= now)
            stalled.push_back(e.second);
        else if (next == 0 || due < next)
            next = due;
    }
    for (auto &c : stalled)
        protocolError(c, "peer stalled in the middle of a frame");
    // Every round ends here: most leave the deadline as it was.
    if (next == g_server.timerDueMs)
        return;
    itimerspec spec{};
    if (next) {
        long long in = next - now;
        spec.it_value.tv_sec = in / 1000;
        spec.it_value.tv_nsec = (in % 1000) * 1000000;
    }
    timerfd_settime(g_server.timerFd, 0, &spec, nullptr);
    g_server.timerDueMs = next;
}

} // namespace

void serverStart(ThreadQueue &receiver, int listenFd)
{
    g_server.queue = &receiver;
    t_receiver = true;
    g_server.timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    g_server.waitEp = epoll_create1(EPOLL_CLOEXEC);
    // sendFd is in sendEp already; the wait set mirrors it.
    watchIn(g_server.waitEp, receiver.sendFd);
    watchIn(g_server.waitEp, receiver.newPostFd);
    watch(listenFd);
    watch(g_server.timerFd);
}

void serverShutdown(ThreadQueue &receiver)
{
    auto conns = g_server.conns;
    for (auto &e : conns)
        dropConn(e.second);
    if (g_server.timerFd >= 0) {
        epoll_ctl(receiver.sendEp, EPOLL_CTL_DEL, g_server.timerFd, nullptr);
        close(g_server.timerFd);
    }
    if (g_server.waitEp >= 0)
        close(g_server.waitEp);
    g_server = Server();
    t_receiver = false;
}

bool onReceivingThread()
{
    return t_receiver;
}

int ipcServe(ThreadQueue &q)
{
    if (!t_receiver || &q != g_server.queue)
        return 0;
    noteActivity();
    int served = 0;
    int listenFd = listeningFd();
    bool timer = false;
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
            n = epoll_wait(q.sendEp, evs, 32, 0);
        }
        for (int i = 0; i < n; ++i) {
            int fd = evs[i].data.fd;
            if (fd == listenFd)
                acceptAll(ready);
            else if (fd == g_server.timerFd)
                timer = true;
            else if (g_server.conns.count(fd))
                ready.push_back(g_server.conns[fd]);
        }
        if (g_server.backlog) {
            g_server.backlog = false;
            for (auto &e : g_server.conns)
                if (hasCompleteFrame(*e.second))
                    ready.push_back(e.second);
        }
        for (auto &c : ready)
            served += serveConn(c);
        ready.clear();
    } while (n == 32);
    if (timer) {
        uint64_t expirations;
        if (read(g_server.timerFd, &expirations, sizeof expirations) == sizeof expirations)
            g_server.timerDueMs = 0; // it fired, and fires only once
    }
    checkStalls();
    {
        // Frames left by the per-round limit keep the descriptor readable.
        std::lock_guard<std::mutex> lock(layer().mu);
        q.ipcBacklog = g_server.backlog;
        q.updateWakeLocked();
    }
    return served;
}

bool serverWaitForAnything(ThreadQueue &q)
{
    if (!t_receiver || &q != g_server.queue || g_server.waitEp < 0)
        return false;
    epoll_event evs[32];
    int n = epoll_wait(g_server.waitEp, evs, 32, -1);
    if (n < 0 && errno != EINTR)
        return false; // the plain wait of the caller takes over
    g_server.woken.clear();
    for (int i = 0; i < n; ++i) {
        int fd = evs[i].data.fd;
        if (fd == q.newPostFd) {
            uint64_t count;
            while (read(q.newPostFd, &count, sizeof count) < 0 && errno == EINTR) {
            }
        } else if (fd != q.sendFd) { // sendFd's news are in the queue itself
            g_server.woken.push_back(evs[i]);
        }
    }
    return true;
}

void serverCollectReadable(std::vector<pollfd> &fds)
{
    if (!t_receiver)
        return;
    for (auto &e : g_server.conns)
        if (!e.second->closed && !hasCompleteFrame(*e.second))
            fds.push_back(pollfd{e.first, POLLIN, 0});
}

void serverFillBuffer(int fd)
{
    auto it = g_server.conns.find(fd);
    if (it == g_server.conns.end())
        return;
    auto c = it->second;
    ReadStatus r = readSome(*c);
    if (hasCompleteFrame(*c))
        markBacklog();
    if (r == ReadStatus::Eof || r == ReadStatus::Error) {
        if (c->end > c->start && !hasCompleteFrame(*c))
            protocolError(c, "truncated frame");
        else if (c->end == c->start)
            dropConn(c);
        // else: complete frames stay buffered and are served before the close
    }
}

} // namespace w32u
