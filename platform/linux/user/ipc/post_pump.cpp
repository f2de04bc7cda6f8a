// The post pump's thread: accepts posters on the post socket, adopts their
// channels, hears their bells and drains. Nothing here waits for a poster:
// sockets are read without blocking, a bounded number of packets per
// poster and wake-up, and connections are capped.
#include "post_pump.h"

#include "diag.h"
#include "fd_passing.h"
#include "fork_reset.h"
#include "post_channel.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

namespace w32u {

namespace {

constexpr int kPacketsPerWake = 64;

struct Poster {
    int pid = 0;
    int channel = -1;             // -1 until its hello came
    unsigned long long order = 0; // when it last did anything, in the pump's own count
};

struct Pump {
    int listenFd = -1;
    int ep = -1;
    int stopFd = -1;
    int kickFd = -1; // another drainer left posts for the pump's next round
    std::string path;
    std::map<int, Poster> posters;
    unsigned long long clock = 0;
    size_t maxPosters = 0;
    std::thread thread;
};

// Never destroyed: the thread may run until the process ends.
Pump *g_pump = nullptr;
// Guards g_pump and everything it holds: the pump thread's rounds, and the
// receiving thread's drains, which take new posters in first.
std::mutex g_mu;

void forgetPumpInChild()
{
    reviveMutex(g_mu);
    // The thread does not exist in the child; the sockets are the station's
    // and closed with them. Only our own descriptors are ours to close.
    if (g_pump) {
        for (int fd : {g_pump->ep, g_pump->stopFd, g_pump->kickFd})
            if (fd >= 0)
                close(fd);
        // Abandoned, not destroyed: its thread object names a thread of the
        // parent, which must be neither joined nor detached here.
        g_pump = nullptr;
    }
}

const bool g_forkHook = (onForkChild(forgetPumpInChild), true);

size_t posterLimit()
{
    rlimit r{};
    rlim_t limit = getrlimit(RLIMIT_NOFILE, &r) == 0 ? r.rlim_cur : 1024;
    return static_cast<size_t>(std::min<rlim_t>(4096, std::max<rlim_t>(8, limit / 4)));
}

void dropPoster(Pump &p, int fd)
{
    auto it = p.posters.find(fd);
    if (it == p.posters.end())
        return;
    int channel = it->second.channel;
    p.posters.erase(it);
    epoll_ctl(p.ep, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    if (channel >= 0)
        closeChannel(channel);
}

// Room for one more poster: the one quiet the longest goes (its channel is
// drained; it opens a new one at its next post).
void makeRoom(Pump &p)
{
    if (p.posters.size() < p.maxPosters)
        return;
    auto oldest = std::min_element(p.posters.begin(), p.posters.end(),
                                   [](auto &a, auto &b) { return a.second.order < b.second.order; });
    static unsigned long long told = 0;
    if (++told == 1 || told == 10 || told == 100 || told % 1000 == 0)
        diagf("post socket: dropped the quietest of %zu posters to make room (%llu times)",
              p.posters.size(), told);
    dropPoster(p, oldest->first);
}

void acceptAll(Pump &p)
{
    for (;;) {
        int fd = accept4(p.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return; // EAGAIN, or out of descriptors: the backlog waits for a later round
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
            diagf("post socket: refused a connection from user id %d", static_cast<int>(cred.uid));
            close(fd);
            continue;
        }
        makeRoom(p);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (epoll_ctl(p.ep, EPOLL_CTL_ADD, fd, &ev) != 0) {
            close(fd);
            continue;
        }
        p.posters[fd] = Poster{cred.pid, -1, ++p.clock};
    }
}

// A poster's first packet: its hello, with its channel.
bool takeHello(Poster &who, const char *bytes, ssize_t n, ReceivedFds &got, std::string &why)
{
    PostHello hello{};
    if (n != static_cast<ssize_t>(sizeof hello) || got.fds.size() != 1 || got.truncated) {
        why = "no hello with its channel";
        return false;
    }
    memcpy(&hello, bytes, sizeof hello);
    if (hello.magic != kPostHelloMagic || hello.version != kPostHelloVersion) {
        why = "not a hello of this layer";
        return false;
    }
    const char *bad = nullptr;
    who.channel = adoptChannel(got.fds[0], who.pid, bad);
    if (who.channel < 0)
        why = bad;
    return who.channel >= 0;
}

// Bells: up to kPacketsPerWake in one call, so that a poster that rings
// without end costs a system call and a drain per round, not one per bell.
// False when the poster hung up or sent a descriptor with a bell.
bool readBells(int fd, std::string &why)
{
    mmsghdr msgs[kPacketsPerWake] = {};
    iovec iovs[kPacketsPerWake];
    char bytes[kPacketsPerWake][8];
    for (int i = 0; i < kPacketsPerWake; ++i) {
        iovs[i] = iovec{bytes[i], sizeof bytes[i]};
        msgs[i].msg_hdr.msg_iov = &iovs[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // No room for descriptors: one sent with a bell is closed by the system
    // and shows as a cut-off control message.
    int n = recvmmsg(fd, msgs, kPacketsPerWake, MSG_DONTWAIT, nullptr);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    for (int i = 0; i < n; ++i) {
        if (msgs[i].msg_len == 0)
            return false; // the end: the poster hung up or ended
        if (msgs[i].msg_hdr.msg_flags & MSG_CTRUNC) {
            why = "it sent a descriptor with a bell";
            return false;
        }
    }
    return n > 0; // none at all and no error: the end
}

// Reads what a poster sent: first its hello, then bells.
void readPoster(Pump &p, int fd)
{
    auto it = p.posters.find(fd);
    if (it == p.posters.end())
        return;
    Poster &who = it->second;
    who.order = ++p.clock;
    std::string why;
    bool ok = true;
    if (who.channel >= 0) {
        ok = readBells(fd, why);
    } else {
        char bytes[64];
        ReceivedFds got;
        ssize_t n = recvWithFds(fd, bytes, sizeof bytes, got);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            ok = true; // its hello is still to come
        else if (n <= 0)
            ok = false;
        else
            ok = takeHello(who, bytes, n, got, why) && readBells(fd, why);
        for (int f : got.fds)
            close(f);
    }
    if (!ok) {
        if (!why.empty())
            diagf("post socket: poster %d dropped: %s", who.pid, why.c_str());
        dropPoster(p, fd);
    }
}

// Posters that connected, and hellos that came, before now. A post that a
// drain must take may sit in a channel whose hello has not been read yet: a
// poster hands its channel over before its first post returns.
void takeNewPosters(Pump &p)
{
    acceptAll(p);
    std::vector<int> waiting;
    for (auto &e : p.posters)
        if (e.second.channel < 0)
            waiting.push_back(e.first);
    for (int fd : waiting)
        readPoster(p, fd);
}

void run(Pump *p)
{
    bool again = false;
    for (;;) {
        epoll_event evs[64];
        int n = epoll_wait(p->ep, evs, 64, again ? 0 : -1);
        if (n < 0 && errno != EINTR)
            return;
        uint64_t cutoff = drainCutoff();
        {
            std::lock_guard<std::mutex> lock(g_mu);
            for (int i = 0; i < n; ++i) {
                int fd = evs[i].data.fd;
                if (fd == p->stopFd)
                    return;
                if (fd == p->kickFd) {
                    uint64_t count;
                    while (read(p->kickFd, &count, sizeof count) < 0 && errno == EINTR) {
                    }
                } else if (fd != p->listenFd) {
                    readPoster(*p, fd);
                }
            }
            takeNewPosters(*p);
        }
        // Every wake-up drains once, and a round reads at most
        // kPacketsPerWake bells of a poster in one call: however often one
        // rings, it gets at most one wake-up per drain.
        again = drainChannels(cutoff);
    }
}

bool listenOn(Pump &p)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (p.path.size() >= sizeof addr.sun_path) {
        diagf("station path too long for a socket: %s", p.path.c_str());
        return false;
    }
    memcpy(addr.sun_path, p.path.c_str(), p.path.size() + 1);
    p.listenFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (p.listenFd < 0)
        return false;
    unlink(p.path.c_str()); // we hold this pid's lock: what is at the path is stale
    if (bind(p.listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        chmod(p.path.c_str(), 0600) != 0 || listen(p.listenFd, 128) != 0) {
        diagf("cannot listen on %s: %s", p.path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

void closeFds(Pump &p)
{
    for (int fd : {p.listenFd, p.ep, p.stopFd, p.kickFd})
        if (fd >= 0)
            close(fd);
}

} // namespace

bool drainPosts(bool takeInPosters)
{
    uint64_t cutoff = drainCutoff();
    if (takeInPosters) {
        std::lock_guard<std::mutex> lock(g_mu);
        if (g_pump)
            takeNewPosters(*g_pump);
    }
    if (!drainChannels(cutoff))
        return false;
    // Posts made while it looked were left, and their posters may have found
    // the bell taken: the pump's next round takes them.
    std::lock_guard<std::mutex> lock(g_mu);
    uint64_t one = 1;
    if (g_pump)
        while (write(g_pump->kickFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    return true;
}

std::string postSocketPath(const std::string &station, int pid)
{
    return station + "/p/" + std::to_string(pid) + ".post";
}

bool startPostPump(const std::string &station, int pid)
{
    stopPostPump();
    auto *p = new Pump;
    p->path = postSocketPath(station, pid);
    p->maxPosters = posterLimit();
    p->ep = epoll_create1(EPOLL_CLOEXEC);
    p->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    p->kickFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (p->ep < 0 || p->stopFd < 0 || p->kickFd < 0 || !listenOn(*p)) {
        closeFds(*p);
        delete p;
        return false;
    }
    for (int fd : {p->listenFd, p->stopFd, p->kickFd}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(p->ep, EPOLL_CTL_ADD, fd, &ev);
    }
    // The application's signals go to its own threads, never to this one.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        p->thread = std::thread(run, p);
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        diag("cannot start the post pump: no thread");
        unlink(p->path.c_str());
        closeFds(*p);
        delete p;
        return false;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::lock_guard<std::mutex> lock(g_mu);
    g_pump = p;
    return true;
}

void stopPostPump()
{
    Pump *p = g_pump;
    if (!p)
        return;
    uint64_t one = 1;
    while (write(p->stopFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (p->thread.joinable())
        p->thread.join();
    std::lock_guard<std::mutex> lock(g_mu);
    g_pump = nullptr;
    unlink(p->path.c_str());
    std::vector<int> fds;
    for (auto &e : p->posters)
        fds.push_back(e.first);
    for (int fd : fds)
        dropPoster(*p, fd);
    closeAllChannels();
    closeFds(*p);
    delete p;
}

} // namespace w32u
