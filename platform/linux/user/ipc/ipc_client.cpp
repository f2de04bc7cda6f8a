// Sending and posting to windows of other processes. Each thread keeps one
// connection per peer process for its sends; a blocked sender serves
// messages sent to its own thread meanwhile (nested dispatch), but never
// posted ones. Posts go through the thread's post channel to the receiver
// (post_channel.h), never through a connection.
#include "clock.h"
#include "connection.h"
#include "diag.h"
#include "fork_reset.h"
#include "env.h"
#include "fd_passing.h"
#include "membership.h"
#include "peer_status.h"
#include "post_channel.h"
#include "post_sender.h"
#include "process_pages.h"
#include "self_pid.h"
#include "trace.h"
#include "transport.h"
#include "watch_feed.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

namespace w32u {

namespace {

struct ThreadConns {
    std::string station;
    std::map<int, std::shared_ptr<Conn>> byPid;
    uint32_t nextId = 0;
};
thread_local ThreadConns t_conns;

// Which process owns a handle's low 16 bits, as last seen in the registry.
std::mutex g_routeMu;
std::string g_routeStation;
std::unordered_map<uint32_t, WindowEntry> g_routes;
constexpr size_t kMaxRoutes = 1024;

bool resolve(const std::string &station, uint32_t handle, bool fresh, WindowEntry &out)
{
    {
        std::lock_guard<std::mutex> lock(g_routeMu);
        if (g_routeStation != station) {
            g_routes.clear();
            g_routeStation = station;
        }
        auto it = g_routes.find(handle & kLow);
        if (!fresh && it != g_routes.end() && (isShortHandle(handle) || it->second.handle == handle)) {
            out = it->second;
            return true;
        }
    }
    WindowEntry e;
    bool found = lookupRemote(handle, e);
    std::lock_guard<std::mutex> lock(g_routeMu);
    if (!found) {
        g_routes.erase(handle & kLow);
        return false;
    }
    e.className.clear();
    e.windowName.clear();
    // A cache, not a record: a driver that meets a new client window every
    // few seconds would otherwise keep a route to every slot of the station.
    if (g_routes.size() >= kMaxRoutes)
        g_routes.clear();
    g_routes[handle & kLow] = e;
    out = e;
    return true;
}

void forgetRoute(uint32_t handle)
{
    std::lock_guard<std::mutex> lock(g_routeMu);
    g_routes.erase(handle & kLow);
}

// A forked child starts with no connection and no route: the parent's
// connections are the parent's (their descriptors are closed with the
// station's sockets), and the objects that held them are left behind, not
// destroyed, so that nothing closes a number the child reuses.
// The settings read from the environment: their lock may have been held by
// another thread of the parent at the fork.
std::mutex g_settingsMu;

void forgetParentInChild()
{
    new (&t_conns) ThreadConns();
    reviveMutex(g_settingsMu);
    reviveMutex(g_routeMu);
    new (&g_routeStation) std::string();
    new (&g_routes) std::unordered_map<uint32_t, WindowEntry>();
}

const bool g_forkHook = (onForkChild(forgetParentInChild), true);

// Frames this thread may queue for one peer that is not reading yet: a
// largest send and then some.
constexpr size_t kMaxQueuedOut = 4 * (kMaxBody + sizeof(FrameHeader));
// While a peer runs a window procedure it takes no connection: how often a
// sender waiting for its greeting looks whether it stopped or died instead.
constexpr long long kGreetRecheckMs = 100;

// How long a process has to accept a connection and answer its Hello. One
// that is not serving at all then fails the call instead of holding it.
int connectTimeoutMs()
{
    // Read anew when the variable changes, and diagnosed once per value.
    static std::string text = "unread";
    static int ms = 5000;
    const char *v = getenv("W32_CONNECT_TIMEOUT_MS");
    std::lock_guard<std::mutex> lock(g_settingsMu);
    if (text != (v ? v : "")) {
        text = v ? v : "";
        ms = static_cast<int>(envMs("W32_CONNECT_TIMEOUT_MS", 5000, 600000));
    }
    return ms;
}

// The listener must be of our user and be the process the station names:
// a socket path taken over by another program gets nothing of ours.
bool peerIsWho(int fd, int pid, const std::string &path)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    if (cred.uid == geteuid() && cred.pid == pid)
        return true;
    diagf("%s is held by process %d of user id %d, not by process %d: not used", path.c_str(),
          static_cast<int>(cred.pid), static_cast<int>(cred.uid), pid);
    return false;
}

std::shared_ptr<Conn> connectTo(const std::string &station, int pid)
{
    std::string path = station + "/p/" + std::to_string(pid) + ".sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return nullptr;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return nullptr;
    long long deadline = nowMs() + connectTimeoutMs();
    while (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // A full listen backlog: the peer is busy, wait a little (bounded).
        if ((errno == EAGAIN || errno == EINTR) && nowMs() < deadline) {
            usleep(1000);
            continue;
        }
        close(fd);
        return nullptr;
    }
    if (!peerIsWho(fd, pid, path)) {
        close(fd);
        return nullptr;
    }
    auto c = std::make_shared<Conn>();
    c->fd = fd;
    c->peerPid = pid;
    c->outgoing = true;
    c->station = station;
    c->greetDeadlineMs = deadline;
    c->lastActiveMs = nowMs();
    HelloBody hello{kWireMagic, kWireVersion, kHelloSendChannel, static_cast<uint32_t>(selfPid())};
    iovec part{&hello, sizeof hello};
    if (!queueFrame(*c, kFrameHello, 0, 0, &part, 1, kMaxQueuedOut))
        return nullptr;
    return c;
}

void takeAnswers(const std::shared_ptr<Conn> &c);

constexpr long long kIdleCheckMs = 100;

// A kept connection the peer has closed meanwhile (it ended, or dropped an
// idle connection to make room) is not used again.
bool stillOpen(const std::shared_ptr<Conn> &c)
{
    if (c->closed)
        return false;
    // Only idle connections are ever given up by a peer: one in use is
    // trusted without a look.
    long long now = nowMs();
    bool idle = now - c->lastActiveMs > kIdleCheckMs;
    c->lastActiveMs = now;
    if (!idle)
        return true;
    pollfd p{c->fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return true;
    ReadStatus r = readSome(*c);
    takeAnswers(c); // a late answer to a request given up on
    return !c->closed && r != ReadStatus::Eof && r != ReadStatus::Error;
}

void dropConn(const std::shared_ptr<Conn> &c);

// Connections a thread keeps open: an eighth of the descriptor limit, at
// least 4 and at most 512. A driver that outlives thousands of clients keeps
// no connection to those gone, and never runs out of descriptors for those
// still there. The cap must stay above the live peers a driver serves in
// turn: a least-recently-used cache one short of them misses on every send,
// and each miss is a new connection and handshake.
size_t connectionCacheCap()
{
    rlimit r{};
    rlim_t limit = getrlimit(RLIMIT_NOFILE, &r) == 0 ? r.rlim_cur : 1024;
    return static_cast<size_t>(std::min<rlim_t>(512, std::max<rlim_t>(4, limit / 8)));
}

// Nothing of the connection is in flight: closing it loses nothing.
bool idle(const Conn &c)
{
    return c.outstanding.empty() && c.answered.empty() && !outputPending(c);
}

// Before a new connection is kept: the idle connections whose peer hung up
// or ended are closed, then the least recently used idle ones while the
// cache is at its cap. Connections in use (an answer awaited, frames
// unsent) are never closed here.
void pruneConnections()
{
    std::vector<std::shared_ptr<Conn>> candidates;
    std::vector<pollfd> fds;
    for (auto &e : t_conns.byPid) {
        if (!e.second->closed && idle(*e.second)) {
            candidates.push_back(e.second);
            fds.push_back(pollfd{e.second->fd, POLLIN, 0});
        }
    }
    if (!fds.empty() && poll(fds.data(), fds.size(), 0) > 0) {
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            const auto &c = candidates[i];
            ReadStatus r = readSome(*c);
            takeAnswers(c); // a late answer to a request given up on
            if (!c->closed && (r == ReadStatus::Eof || r == ReadStatus::Error ||
                               (fds[i].revents & (POLLHUP | POLLERR))))
                dropConn(c);
        }
    }
    size_t cap = connectionCacheCap();
    while (t_conns.byPid.size() >= cap) {
        std::shared_ptr<Conn> oldest;
        for (auto &e : t_conns.byPid)
            if (idle(*e.second) && (!oldest || e.second->lastActiveMs < oldest->lastActiveMs))
                oldest = e.second;
        if (!oldest)
            break; // all in use: the cap gives way rather than a call
        dropConn(oldest);
    }
}

std::shared_ptr<Conn> connFor(const std::string &station, int pid)
{
    if (t_conns.station != station) {
        t_conns.byPid.clear();
        t_conns.station = station;
    }
    auto it = t_conns.byPid.find(pid);
    if (it != t_conns.byPid.end() && stillOpen(it->second))
        return it->second;
    if (it != t_conns.byPid.end()) {
        std::shared_ptr<Conn> stale = it->second; // dropConn erases the map's copy
        dropConn(stale);
    }
    pruneConnections();
    auto c = connectTo(station, pid);
    if (c)
        t_conns.byPid[pid] = c;
    else
        t_conns.byPid.erase(pid);
    return c;
}

void dropConn(const std::shared_ptr<Conn> &c)
{
    auto it = t_conns.byPid.find(c->peerPid);
    if (it != t_conns.byPid.end() && it->second == c)
        t_conns.byPid.erase(it);
    c->close();
}

void protocolError(const std::shared_ptr<Conn> &c, const std::string &why)
{
    diagf("connection to process %d closed: %s", c->peerPid, why.c_str());
    dropConn(c);
}

// What is wrong with the peer's first frame, or "" when it is its Hello.
std::string helloProblem(const Frame &f)
{
    HelloBody hello{};
    if (f.header.type != kFrameHello || f.body.size() != sizeof hello)
        return "no handshake";
    memcpy(&hello, f.body.data(), sizeof hello);
    if (hello.magic != kWireMagic)
        return "not a handshake of this layer (wrong magic number)";
    if (hello.version != kWireVersion)
        return "unsupported handshake (version " + std::to_string(hello.version) + ")";
    return "";
}

// The receiver's answer to our Channel frame: with its wake-up pipe, the
// channel carries every later frame both ways; refused, the connection
// stays on the socket. Filed as an answer to the Channel frame's id.
bool takeChannelAnswer(const std::shared_ptr<Conn> &c, Frame &f)
{
    ChannelBody body{};
    if (f.body.size() != sizeof body || f.header.id != c->channelRequest || !c->channelPending) {
        protocolError(c, "unexpected channel answer");
        return false;
    }
    memcpy(&body, f.body.data(), sizeof body);
    c->channelRequest = 0;
    std::string why;
    if (body.status == 0 && c->channelPending->complete(f.file.release(), why)) {
        c->channel = std::move(c->channelPending);
    } else {
        if (body.status == 0) {
            protocolError(c, "its send channel answer: " + why);
            return false;
        }
        c->channelPending.reset();
        c->channelRefused = true;
    }
    uint32_t id = f.header.id;
    if (c->abandoned.erase(id))
        return true;
    c->outstanding.erase(id);
    c->answered[id] = ReplyBody{body.status, 0, 0};
    return true;
}

// Takes every complete frame off an outgoing connection: the peer's Hello,
// then answers, which are filed by request id.
void takeAnswers(const std::shared_ptr<Conn> &c)
{
    for (;;) {
        Frame f;
        std::string why;
        FrameStatus st = nextFrame(*c, f, why);
        if (st == FrameStatus::None)
            return;
        if (st == FrameStatus::Bad) {
            protocolError(c, why);
            return;
        }
        if (!c->helloDone) {
            std::string bad = helloProblem(f);
            if (!bad.empty()) {
                protocolError(c, bad);
                return;
            }
            c->helloDone = true;
            c->greetDeadlineMs = 0;
            HelloBody hello{};
            memcpy(&hello, f.body.data(), sizeof hello);
            c->channelOffered = (hello.reserved & kHelloSendChannel) != 0;
            continue;
        }
        if (f.header.type == kFrameChannel) {
            if (!takeChannelAnswer(c, f))
                return;
            continue;
        }
        ReplyBody body{};
        if (f.header.type != kFrameReply || f.body.size() != sizeof body) {
            protocolError(c, "unexpected frame type " + std::to_string(f.header.type));
            return;
        }
        memcpy(&body, f.body.data(), sizeof body);
        uint32_t id = f.header.id;
        if (c->abandoned.erase(id))
            continue;
        if (!c->outstanding.erase(id)) {
            protocolError(c, "answer to no request");
            return;
        }
        c->answered[id] = body;
    }
}

enum class Wait { Answered, Dead, TimedOut, Hung, NoGreeting };

// The connect time is for peers that do not serve (stopped, dead, stuck
// outside the layer, not of this layer). One busy in a window procedure
// greets when the procedure returns, as its status page shows: it is waited
// for, looked at again every so often, and given the connect time afresh
// once it has left the procedure. False: the greeting is overdue.
bool extendGreeting(Conn &c, long long now)
{
    if (peerServesLater(c.peerPid)) {
        c.greetDeadlineMs = now + kGreetRecheckMs;
        c.greetWaitsForProcedure = true;
        return true;
    }
    if (!c.greetWaitsForProcedure)
        return false;
    c.greetWaitsForProcedure = false;
    c.greetDeadlineMs = now + connectTimeoutMs();
    return true;
}

// Shortens a poll time (-1: none yet) to end by `at`.
void until(int &wait, long long at, long long now)
{
    if (wait < 0 || at - now < wait)
        wait = static_cast<int>(std::max(0LL, at - now));
}

// Reads what the peer sent and files its answers; false when it is gone.
bool readAnswers(const std::shared_ptr<Conn> &c, uint32_t id)
{
    ReadStatus r = readSome(*c);
    takeAnswers(c);
    if (r != ReadStatus::Eof && r != ReadStatus::Error)
        return true;
    if (c->answered.count(id))
        return true; // the answer came just before the end
    dropConn(c);
    return false;
}

// Waits for the answer to request id while writing what of the request the
// peer has not taken yet, serving `whileBlocked` meanwhile. A receiver busy
// in a procedure is waited for, as long as the caller allows, however long
// it leaves the request unread.
Wait waitAnswer(const std::shared_ptr<Conn> &c, uint32_t id, UINT flags, int timeoutMs,
                const WhileBlocked &whileBlocked, ReplyBody &answer)
{
    WaitNote note;
    bool nested = (flags & SMTO_BLOCK) == 0 && whileBlocked.fd >= 0 && whileBlocked.serve;
    bool watchHung = (flags & (SMTO_ABORTIFHUNG | SMTO_NOTIMEOUTIFNOTHUNG)) != 0;
    long long sentMs = nowMs();
    long long deadline = timeoutMs >= 0 ? nowMs() + timeoutMs : 0;
    // The hung check runs on its own schedule: other traffic served while
    // waiting (nested sends, a busy descriptor) must not put it off.
    long long nextHungCheck = sentMs + 100;
    for (;;) {
        auto it = c->answered.find(id);
        if (it != c->answered.end()) {
            answer = it->second;
            c->answered.erase(it);
            return Wait::Answered;
        }
        if (c->closed)
            return Wait::Dead;
        long long now = nowMs();
        int wait = -1;
        if (deadline) {
            if (now >= deadline)
                return Wait::TimedOut;
            until(wait, deadline, now);
        }
        if (watchHung) {
            if (now >= nextHungCheck) {
                if (peerHung(c->peerPid, sentMs))
                    return Wait::Hung;
                nextHungCheck = now + 100;
            }
            until(wait, nextHungCheck, now);
        }
        if (c->greetDeadlineMs) {
            if (now >= c->greetDeadlineMs && !extendGreeting(*c, now)) {
                protocolError(c, "it did not take the connection in time (not serving)");
                return Wait::NoGreeting;
            }
            until(wait, c->greetDeadlineMs, now);
        }
        if (c->partialSinceMs) {
            long long stallAt = c->partialSinceMs + stallTimeoutMs();
            if (now >= stallAt) {
                protocolError(c, "peer stalled in the middle of a frame");
                return Wait::Dead;
            }
            until(wait, stallAt, now);
        }
        SendChannel *ch = c->channel.get();
        if (ch && ch->armForRead()) {
            // The answer (or a part) is there already: no sleep, no call.
            if (!readAnswers(c, id))
                return Wait::Dead;
            continue;
        }
        short events = static_cast<short>(POLLIN | (outputPending(*c) && !ch ? POLLOUT : 0));
        // poll() skips the negative descriptors.
        pollfd fds[3] = {{c->fd, events, 0},
                         {nested ? whileBlocked.fd : -1, POLLIN, 0},
                         {-1, POLLIN, 0}};
        if (ch)
            fds[2].fd = ch->bellFd();
        int n = poll(fds, 3, wait);
        if (ch)
            ch->disarm();
        if (n < 0 && errno != EINTR)
            return Wait::Dead;
        if (n <= 0)
            continue;
        if (ch && fds[2].revents) {
            ch->drainBell();
            if (outputPending(*c) && !flushOut(*c)) {
                protocolError(c, std::string("its channel broke: ") + ch->broken());
                return Wait::Dead;
            }
            fds[0].revents |= POLLIN; // read the ring
        }
        if ((fds[0].revents & POLLOUT) && !flushOut(*c)) {
            dropConn(c);
            return Wait::Dead;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!readAnswers(c, id))
                return Wait::Dead;
            if (c->answered.count(id))
                continue; // return at once rather than serve more first
        }
        if (nested && fds[1].revents)
            whileBlocked.serve();
    }
}

void abandon(const std::shared_ptr<Conn> &c, uint32_t id)
{
    if (c->outstanding.erase(id))
        c->abandoned.insert(id);
}

const char *outcomeName(SendOutcome o)
{
    switch (o) {
    case SendOutcome::Done:
        return "ok";
    case SendOutcome::NoWindow:
        return "no-window";
    case SendOutcome::TimedOut:
        return "timeout";
    case SendOutcome::Hung:
        return "hung";
    case SendOutcome::BadParameter:
        return "bad-parameter";
    case SendOutcome::NoResources:
        return "no-resources";
    default:
        return "failed";
    }
}

// The data of a WM_COPYDATA as it travels: inside the frame, or in a sealed
// memory file made once per call (a retry sends the same file again).
struct CopyPayload {
    const COPYDATASTRUCT *cds = nullptr;
    bool inFile = false;
    ScopedFd file;
};

// Up to this many bytes of WM_COPYDATA travel inside the frame, larger ones
// in a memory file. W32_COPYDATA_INLINE_MAX moves the line, for measuring;
// read anew when it changes, and diagnosed once per value.
uint32_t inlineCopyDataMax()
{
    static std::string text = "unread";
    static uint32_t max = kDefaultInlineCopyData;
    const char *v = getenv("W32_COPYDATA_INLINE_MAX");
    std::lock_guard<std::mutex> lock(g_settingsMu);
    if (text == (v ? v : ""))
        return max;
    text = v ? v : "";
    max = kDefaultInlineCopyData;
    if (!text.empty()) {
        char *end = nullptr;
        unsigned long n = strtoul(text.c_str(), &end, 10);
        if (*end || text[0] == '-' || n > kMaxInlineCopyData)
            diagf("W32_COPYDATA_INLINE_MAX=\"%.40s\" is not a number of bytes from 0 to %u; using %u",
                  text.c_str(), kMaxInlineCopyData, kDefaultInlineCopyData);
        else
            max = static_cast<uint32_t>(n);
    }
    return max;
}

// Writes one message frame; inline data of WM_COPYDATA goes in the same
// write, the descriptor of its file (when given) with the frame's first byte.
bool writeMessage(const std::shared_ptr<Conn> &c, uint16_t type, uint32_t id, uint32_t handle,
                  UINT msg, WPARAM wParam, LPARAM lParam, const COPYDATASTRUCT *cds,
                  ScopedFd file = ScopedFd())
{
    MessageBody m{};
    m.target = handle;
    m.msg = msg;
    m.wParam = wParam;
    m.lParam = static_cast<uint64_t>(lParam);
    m.senderPid = static_cast<uint32_t>(selfPid());
    iovec parts[2] = {{&m, sizeof m}, {nullptr, 0}};
    int count = 1;
    uint16_t flags = 0;
    if (cds) {
        m.lParam = 0;
        m.copyDataSize = cds->cbData;
        m.dwData = cds->dwData;
        flags = kFlagCopyData;
        if (file.get() >= 0) {
            flags |= kFlagCopyDataFile;
        } else if (cds->cbData) {
            parts[1] = iovec{cds->lpData, cds->cbData};
            count = 2;
        }
    }
    if (type == kFrameSend && postsTakenInBy(c->peerPid))
        flags |= kFlagPostersKnown;
    return queueFrame(*c, type, flags, id, parts, count, kMaxQueuedOut, std::move(file));
}

// Sends the Channel frame with the memory file and our pipe's read end, on
// a connection with nothing else unsent. Dead when the socket failed; a
// socket with no room now leaves the connection on the socket.
Wait sendChannelOffer(const std::shared_ptr<Conn> &c)
{
    int memfd = -1, bell = -1;
    std::string why;
    std::unique_ptr<SendChannel> ch = SendChannel::create(memfd, bell, why);
    if (!ch) {
        c->channelRefused = true; // this process has no room for one: the socket serves
        return Wait::Answered;
    }
    uint32_t id = ++t_conns.nextId;
    ChannelBody body{kSendChannelMagic, 0};
    FrameHeader h{sizeof body, kFrameChannel, 0, id};
    unsigned char frame[sizeof h + sizeof body];
    memcpy(frame, &h, sizeof h);
    memcpy(frame + sizeof h, &body, sizeof body);
    int fds[2] = {memfd, bell}; // the pipe's end stays the channel's
    ssize_t sent = sendWithFds(c->fd, frame, sizeof frame, fds, 2);
    int err = errno;
    close(memfd);
    if (sent < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
        c->channelRefused = true;
        return Wait::Answered;
    }
    if (sent != static_cast<ssize_t>(sizeof frame)) {
        dropConn(c);
        return Wait::Dead;
    }
    c->outWritten += sizeof frame;
    c->channelPending = std::move(ch);
    c->channelRequest = id;
    c->outstanding.insert(id);
    return Wait::Answered;
}

// Moves an idle connection to a send channel, once, from a plain send (no
// time limit, no flags): the answer is waited for as that send would wait
// for its own. A channel offered earlier is waited for by any send, which
// must not write before the receiver has switched.
Wait offerChannel(const std::shared_ptr<Conn> &c, UINT flags, int timeoutMs,
                  const WhileBlocked &whileBlocked)
{
    if (c->channelRequest == 0) {
        if (c->channel || !c->channelOffered || c->channelRefused || !c->helloDone || flags != 0 ||
            timeoutMs >= 0 || !idle(*c))
            return Wait::Answered;
        Wait sent = sendChannelOffer(c);
        if (sent != Wait::Answered || c->channelRequest == 0)
            return sent;
    }
    uint32_t id = c->channelRequest;
    ReplyBody answer{};
    Wait w = waitAnswer(c, id, flags, timeoutMs, whileBlocked, answer);
    if (w == Wait::TimedOut || w == Wait::Hung)
        abandon(c, id);
    return w;
}

// The descriptor of a large WM_COPYDATA's file for one frame; the file is
// made the first time it is needed. False (with a diagnostic) when the
// system has no memory or descriptor for it.
bool payloadFile(CopyPayload &copy, ScopedFd &out)
{
    if (!copy.inFile)
        return true;
    std::string why;
    if (copy.file.get() < 0)
        copy.file = makeSealedCopy(copy.cds->lpData, copy.cds->cbData, why);
    if (copy.file.get() >= 0) {
        out.reset(fcntl(copy.file.get(), F_DUPFD_CLOEXEC, 0));
        if (out.get() >= 0)
            return true;
        why = std::string("no descriptor for its memory file: ") + strerror(errno);
    }
    diagf("WM_COPYDATA of %u bytes not sent: %s", copy.cds->cbData, why.c_str());
    return false;
}

LRESULT sendAttempt(const std::string &station, const WindowEntry &e, uint32_t handle, UINT msg,
                    WPARAM wParam, LPARAM lParam, CopyPayload *copy, UINT flags, int timeoutMs,
                    const WhileBlocked &whileBlocked, SendOutcome &outcome, bool &retry)
{
    retry = false;
    // Hung is judged only once the message is on its way: a receiver that
    // sat idle in a foreign event loop has an old activity stamp, but it
    // wakes for the message and counts as alive again.
    auto c = connFor(station, e.pid);
    if (!c) {
        retry = true; // the owner is gone, or the registry changed
        outcome = SendOutcome::NoWindow;
        return 0;
    }
    switch (offerChannel(c, flags, timeoutMs, whileBlocked)) {
    case Wait::Answered:
        break;
    case Wait::Dead:
        retry = true;
        outcome = SendOutcome::NoWindow;
        return 0;
    case Wait::NoGreeting:
        outcome = SendOutcome::Failed;
        return 0;
    case Wait::TimedOut:
        outcome = SendOutcome::TimedOut;
        return 0;
    case Wait::Hung:
        outcome = SendOutcome::Hung;
        return 0;
    }
    ScopedFd file;
    if (copy && !payloadFile(*copy, file)) {
        outcome = SendOutcome::NoResources;
        return 0;
    }
    uint32_t id = ++t_conns.nextId;
    c->outstanding.insert(id);
    if (!writeMessage(c, kFrameSend, id, handle, msg, wParam, lParam, copy ? copy->cds : nullptr,
                      std::move(file))) {
        dropConn(c);
        retry = true;
        outcome = SendOutcome::NoWindow;
        return 0;
    }
    ReplyBody answer{};
    switch (waitAnswer(c, id, flags, timeoutMs, whileBlocked, answer)) {
    case Wait::Answered:
        if (answer.status == kReplyDone) {
            outcome = SendOutcome::Done;
            return static_cast<LRESULT>(answer.result);
        }
        retry = isShortHandle(handle); // the slot may belong to another process now
        outcome = SendOutcome::NoWindow;
        return 0;
    case Wait::Dead:
        // The peer may have given up the connection as idle just as the
        // message went out (it never does so with a message unanswered); a
        // peer that ended is not found again.
        retry = true;
        outcome = SendOutcome::NoWindow;
        return 0;
    case Wait::NoGreeting:
        outcome = SendOutcome::Failed;
        return 0;
    case Wait::TimedOut:
        abandon(c, id);
        adoptOutput(c); // the rest of the request still goes out whole
        outcome = SendOutcome::TimedOut;
        return 0;
    case Wait::Hung:
        abandon(c, id);
        adoptOutput(c);
        outcome = SendOutcome::Hung;
        return 0;
    }
    return 0;
}

} // namespace

LRESULT ipcSend(uint32_t handle, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, int timeoutMs,
                const WhileBlocked &whileBlocked, SendOutcome &outcome)
{
    WatchCall watch(msg, lParam);
    // The structure is checked and used as it was at the call: a retry comes
    // after nested dispatch, which may have rewritten the caller's copy.
    COPYDATASTRUCT copyData{};
    CopyPayload payload;
    CopyPayload *copy = nullptr;
    if (msg == WM_COPYDATA) {
        const auto *given = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        if (!given || given->cbData > kMaxCopyData || (given->cbData && !given->lpData)) {
            if (given && given->cbData > kMaxCopyData)
                diagf("WM_COPYDATA of %u bytes not sent: the limit is %u bytes (%u MiB)",
                      given->cbData, kMaxCopyData, kMaxCopyData >> 20);
            outcome = SendOutcome::BadParameter;
            return 0;
        }
        copyData = *given;
        payload.cds = &copyData;
        payload.inFile = copyData.cbData > inlineCopyDataMax();
        copy = &payload;
    }
    outcome = SendOutcome::NoWindow;
    std::string station = activeStation();
    if (station.empty())
        return 0;
    LRESULT result = 0;
    int pid = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        WindowEntry e;
        if (!resolve(station, handle, attempt > 0, e))
            break;
        pid = e.pid;
        bool retry = false;
        result = sendAttempt(station, e, handle, msg, wParam, lParam, copy, flags, timeoutMs,
                             whileBlocked, outcome, retry);
        if (!retry)
            break;
        forgetRoute(handle);
    }
    if (traceEnabled())
        traceMessage("send", selfPid(), handle, pid, msg, wParam, lParam, result,
                     outcomeName(outcome));
    watch.sent(handle, pid, msg, wParam, lParam, flags, timeoutMs, result, outcome);
    return outcome == SendOutcome::Done ? result : 0;
}

namespace {

enum class PostResult { Posted, NoWindow, Full, Retry };

// One try at a post through this thread's channel to the window's process:
// the window must be live in the process's own table at the call (a route
// may be stale, the table never is), and the process must still hold the
// channel. Retry: the route was stale or the channel given up.
// How long a poster trusts the pages it mapped of a process before it looks
// at its lock file again. Nothing a post promises rests on it: a process that
// ended is seen by its channel's end, one that left the station by its own
// page, one that took a dead one's pid by its start time.
constexpr long long kPagesTrustMs = 1000;

PostResult postOnce(const std::string &station, const WindowEntry &e, uint32_t handle,
                    ChannelPost &post)
{
    PeerView view;
    if (!peerView(station, e.pid, e.startTime, kPagesTrustMs, view) || view.own->open.load() == 0)
        return PostResult::Retry;
    uint64_t entry = view.own->windows[handle & kLow].load(std::memory_order_acquire);
    uint32_t live = entryHandle(entry);
    if (live == 0 || (!isShortHandle(handle) && live != handle))
        return PostResult::Retry;
    post.chargedSlot = entrySlot(entry);
    if (post.chargedSlot >= kThreadSlots)
        return PostResult::NoWindow;
    PostChannel *ring = channelTo(station, e.pid);
    if (!ring)
        return PostResult::Retry;
    if (!channelHasRoom(*ring))
        return PostResult::Full;
    std::atomic<uint64_t> &accepted = view.peer->accepted[post.chargedSlot];
    if (!chargePost(accepted, view.own->released[post.chargedSlot]))
        return PostResult::Full;
    bool bell = false;
    ChannelPostResult r = appendToChannel(*ring, post, bell);
    if (r != ChannelPostResult::Posted) {
        accepted.fetch_sub(1, std::memory_order_acq_rel); // not taken: not waiting
        if (r == ChannelPostResult::Full)
            return PostResult::Full;
        dropChannel(e.pid);
        return PostResult::Retry;
    }
    if (bell)
        ringBell(e.pid);
    return PostResult::Posted;
}

const char *postOutcomeName(PostResult r)
{
    switch (r) {
    case PostResult::Posted:
        return "ok";
    case PostResult::Full:
        return "queue-full";
    default:
        return "no-window";
    }
}

} // namespace

PostOutcome ipcPost(uint32_t handle, UINT msg, WPARAM wParam, LPARAM lParam)
{
    WatchCall watch(msg, lParam);
    std::string station = activeStation();
    if (station.empty())
        return PostOutcome::NoWindow;
    ChannelPost post{handle,
                     msg,
                     static_cast<uint64_t>(wParam),
                     static_cast<uint64_t>(lParam),
                     tickCount(),
                     kThreadSlots,
                     nowNs()};
    PostResult r = PostResult::NoWindow;
    int pid = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        WindowEntry e;
        if (!resolve(station, handle, attempt > 0, e)) {
            r = PostResult::NoWindow;
            break;
        }
        pid = e.pid;
        r = postOnce(station, e, handle, post);
        if (r != PostResult::Retry)
            break;
        forgetRoute(handle); // the owner ended, left, or the handle moved
        r = PostResult::NoWindow;
    }
    if (traceEnabled())
        traceMessage("post", selfPid(), handle, pid, msg, wParam, lParam, 0, postOutcomeName(r));
    PostOutcome outcome = r == PostResult::Posted ? PostOutcome::Posted
                          : r == PostResult::Full ? PostOutcome::QueueFull
                                                  : PostOutcome::NoWindow;
    watch.posted(handle, pid, msg, wParam, lParam, outcome);
    return outcome;
}

} // namespace w32u
