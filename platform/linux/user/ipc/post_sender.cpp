// Opening, checking and closing a posting thread's channels.
#include "post_sender.h"

#include "clock.h"
#include "diag.h"
#include "fd_passing.h"
#include "fork_reset.h"
#include "post_pump.h"
#include "self_pid.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <new>

namespace w32u {

namespace {

struct OutChannel {
    int fd = -1;
    PostChannel *ring = nullptr;
    long long lastUsedMs = 0;
};

void closeOut(OutChannel &c);

// A thread that ends closes its channels: each receiver then takes what the
// channel holds and lets it go.
struct ThreadChannels {
    ~ThreadChannels()
    {
        for (auto &e : byPid)
            closeOut(e.second);
    }
    std::string station;
    std::map<int, OutChannel> byPid;
};
thread_local ThreadChannels t_channels;

// A forked child posts through channels of its own: the parent's sockets are
// closed with the station's sockets, and the rings it wrote are the
// parent's alone (a second writer would break them).
void forgetChannelsInChild()
{
    new (&t_channels) ThreadChannels();
}

const bool g_forkHook = (onForkChild(forgetChannelsInChild), true);

void closeOut(OutChannel &c)
{
    if (c.fd >= 0)
        close(c.fd);
    if (c.ring)
        munmap(c.ring, kChannelBytes);
    c = OutChannel();
}

// Channels a thread keeps: an eighth of the descriptor limit, at least 4 and
// at most 512, as for its connections.
size_t channelCap()
{
    rlimit r{};
    rlim_t limit = getrlimit(RLIMIT_NOFILE, &r) == 0 ? r.rlim_cur : 1024;
    return static_cast<size_t>(std::min<rlim_t>(512, std::max<rlim_t>(4, limit / 8)));
}

// Whether the receiver still holds its end. It never writes on it: anything
// readable is read away.
bool stillHeld(OutChannel &c);

// Before a new channel is kept: the channels whose receiver hung up (it
// ended or left) are closed, then the least recently used while at the cap.
void makeRoom()
{
    for (auto it = t_channels.byPid.begin(); it != t_channels.byPid.end();) {
        if (stillHeld(it->second)) {
            ++it;
            continue;
        }
        closeOut(it->second);
        it = t_channels.byPid.erase(it);
    }
    while (t_channels.byPid.size() >= channelCap()) {
        auto oldest =
            std::min_element(t_channels.byPid.begin(), t_channels.byPid.end(), [](auto &a, auto &b) {
                return a.second.lastUsedMs < b.second.lastUsedMs;
            });
        closeOut(oldest->second);
        t_channels.byPid.erase(oldest);
    }
}

PostChannel *makeRing(int &fd)
{
    fd = memfd_create("w32layer-posts", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return nullptr;
    void *p = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(kChannelBytes)) == 0 &&
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        p = mmap(nullptr, kChannelBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        fd = -1;
        return nullptr;
    }
    auto *ring = static_cast<PostChannel *>(p);
    ring->capacity = kChannelCapacity;
    ring->posterPid = static_cast<uint32_t>(selfPid());
    ring->magic = kChannelMagic;
    return ring;
}

// Connects to the post socket of pid (never waiting: a full backlog is a
// receiver that cannot take a new poster now) and hands the channel over.
bool openOut(const std::string &station, int pid, OutChannel &out)
{
    std::string path = postSocketPath(station, pid);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    out.fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (out.fd < 0)
        return false;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (connect(out.fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockopt(out.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid() ||
        cred.pid != pid) {
        closeOut(out);
        return false;
    }
    int memfd = -1;
    out.ring = makeRing(memfd);
    if (!out.ring) {
        diagf("cannot make a post channel: %s", strerror(errno));
        closeOut(out);
        return false;
    }
    PostHello hello{kPostHelloMagic, kPostHelloVersion, 0, static_cast<uint32_t>(selfPid())};
    ssize_t sent = sendWithFd(out.fd, &hello, sizeof hello, memfd);
    close(memfd);
    if (sent != static_cast<ssize_t>(sizeof hello)) {
        closeOut(out);
        return false;
    }
    return true;
}

// Whether the receiver still holds its end. It never writes on it: anything
// readable is read away.
bool stillHeld(OutChannel &c)
{
    pollfd p{c.fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0)
        return true;
    if (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL))
        return false;
    char junk[64];
    while (recv(c.fd, junk, sizeof junk, MSG_DONTWAIT) > 0) {
    }
    return true;
}

} // namespace

PostChannel *channelTo(const std::string &station, int pid)
{
    if (t_channels.station != station) {
        for (auto &e : t_channels.byPid)
            closeOut(e.second);
        t_channels.byPid.clear();
        t_channels.station = station;
    }
    auto it = t_channels.byPid.find(pid);
    if (it != t_channels.byPid.end()) {
        if (stillHeld(it->second)) {
            it->second.lastUsedMs = nowMs();
            return it->second.ring;
        }
        closeOut(it->second);
        t_channels.byPid.erase(it);
    }
    makeRoom();
    OutChannel c;
    if (!openOut(station, pid, c))
        return nullptr;
    c.lastUsedMs = nowMs();
    return (t_channels.byPid[pid] = c).ring;
}

void ringBell(int pid)
{
    auto it = t_channels.byPid.find(pid);
    if (it == t_channels.byPid.end())
        return;
    char bell = 'b';
    send(it->second.fd, &bell, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void dropChannel(int pid)
{
    auto it = t_channels.byPid.find(pid);
    if (it == t_channels.byPid.end())
        return;
    closeOut(it->second);
    t_channels.byPid.erase(it);
}

bool postsTakenInBy(int pid)
{
    auto it = t_channels.byPid.find(pid);
    return it == t_channels.byPid.end() ||
           it->second.ring->adopted.load(std::memory_order_acquire) != 0;
}

} // namespace w32u
