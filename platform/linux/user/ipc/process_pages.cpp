// The process pages: made and recorded by their owner, found and checked by
// peers. See process_pages.h for why they are memory files and not files of
// the station.
#include "process_pages.h"

#include "clock.h"
#include "diag.h"
#include "fork_reset.h"
#include "self_pid.h"
#include "station.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <map>
#include <new>
#include <set>
#include <mutex>

#ifndef F_SEAL_FUTURE_WRITE
#define F_SEAL_FUTURE_WRITE 0x0010
#endif

namespace w32u {

namespace {

constexpr size_t pageBytes(size_t n)
{
    return (n + 4095) & ~size_t(4095);
}
constexpr size_t kOwnBytes = pageBytes(sizeof(OwnPage));
constexpr size_t kPeerBytes = pageBytes(sizeof(PeerPage));
constexpr int kSizeSeals = F_SEAL_SHRINK | F_SEAL_GROW;

struct Own {
    OwnPage *own = nullptr;
    PeerPage *peer = nullptr;
    int ownFd = -1; // kept open: peers reach the files through them
    int peerFd = -1;
    int pid = 0;
};
Own g_own;
std::mutex g_toldMu; // the processes whose pages could not be reached, told once
std::set<int> g_told;

// A forked child keeps nothing of its parent's pages: its copies of the
// descriptors are closed and the mappings dropped (the parent's stay).
void forgetParentPagesInChild()
{
    if (g_own.own)
        munmap(g_own.own, kOwnBytes);
    if (g_own.peer)
        munmap(g_own.peer, kPeerBytes);
    for (int fd : {g_own.ownFd, g_own.peerFd})
        if (fd >= 0)
            close(fd);
    g_own = Own();
    reviveMutex(g_toldMu);
    new (&g_told) std::set<int>();
}

const bool g_ownForkHook = (onForkChild(forgetParentPagesInChild), true);

void *makeMemory(const char *name, size_t bytes, int &fd)
{
    fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return nullptr;
    void *p = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0)
        p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        int e = errno;
        close(fd);
        fd = -1;
        errno = e;
        return nullptr;
    }
    return p;
}

bool recordInLockFile(int lockFd, int ownFd, int peerFd)
{
    char text[64];
    int n = snprintf(text, sizeof text, "W32P3 %d %d\n", ownFd, peerFd);
    return ftruncate(lockFd, 0) == 0 && pwrite(lockFd, text, static_cast<size_t>(n), 0) == n;
}

} // namespace

bool chargePost(std::atomic<uint64_t> &accepted, const std::atomic<uint64_t> &released)
{
    uint64_t a = accepted.load(std::memory_order_acquire);
    for (;;) {
        // Signed: a count that a careless peer set back reads as room, never
        // as a wrapped-around full queue.
        auto waiting = static_cast<int64_t>(a - released.load(std::memory_order_acquire));
        if (waiting >= static_cast<int64_t>(kPostQuota))
            return false;
        if (accepted.compare_exchange_weak(a, a + 1, std::memory_order_acq_rel))
            return true;
    }
}

bool openOwnPages(int lockFd)
{
    closeOwnPages();
    Own o;
    void *own = makeMemory("w32layer-process", kOwnBytes, o.ownFd);
    void *peer = own ? makeMemory("w32layer-peers", kPeerBytes, o.peerFd) : nullptr;
    if (!peer) {
        diagf("cannot make the process pages: %s", strerror(errno));
        if (own)
            munmap(own, kOwnBytes);
        if (o.ownFd >= 0)
            close(o.ownFd);
        return false;
    }
    o.own = new (own) OwnPage();
    o.peer = new (peer) PeerPage();
    o.pid = selfPid();
    o.own->pid = o.peer->pid = static_cast<uint32_t>(o.pid);
    o.own->startTime = selfStartTime();
    o.own->status.lastActivityMs = o.own->status.lastRetrievedMs = nowMs();
    o.own->open = 1;
    o.own->magic = kOwnPageMagic;
    o.peer->magic = kPeerPageMagic;
    // Our mapping stays writable; every later one of the own page is
    // read-only, and neither file can change size any more.
    bool sealed = fcntl(o.ownFd, F_ADD_SEALS, kSizeSeals | F_SEAL_FUTURE_WRITE | F_SEAL_SEAL) == 0 &&
                  fcntl(o.peerFd, F_ADD_SEALS, kSizeSeals | F_SEAL_SEAL) == 0;
    if (!sealed || !recordInLockFile(lockFd, o.ownFd, o.peerFd)) {
        diagf("cannot seal or record the process pages: %s", strerror(errno));
        g_own = o;
        closeOwnPages();
        return false;
    }
    g_own = o;
    return true;
}

void closeOwnPages()
{
    if (g_own.own && g_own.pid == selfPid()) {
        g_own.own->open = 0;
        munmap(g_own.own, kOwnBytes);
        munmap(g_own.peer, kPeerBytes);
        close(g_own.ownFd);
        close(g_own.peerFd);
    }
    g_own = Own();
}

OwnPage *ownPage()
{
    return g_own.pid == selfPid() ? g_own.own : nullptr;
}

PeerPage *peerPage()
{
    return g_own.pid == selfPid() ? g_own.peer : nullptr;
}

namespace {

// A peer's pages as this thread mapped them.
struct Mapped {
    dev_t dev = 0;
    ino_t ino = 0;
    unsigned long long startTime = 0;
    OwnPage *own = nullptr;
    PeerPage *peer = nullptr;
    long long checkedMs = 0;
};

// Opens one of process pid's files through its descriptor number, checks
// that it is a memory file of `bytes` sealed with at least `seals`, and maps
// it. Null when it is anything else.
void *mapPeerFile(int pid, int number, int flags, size_t bytes, int seals, int prot)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/fd/%d", pid, number);
    int fd = open(path, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    struct statfs fs {};
    void *p = MAP_FAILED;
    int got = fcntl(fd, F_GET_SEALS);
    // Seals before size: once sealed, the size cannot change after the look.
    if (got >= 0 && (got & seals) == seals && fstatfs(fd, &fs) == 0 && fs.f_type == TMPFS_MAGIC &&
        fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<unsigned long long>(st.st_size) == bytes)
        p = mmap(nullptr, bytes, prot, MAP_SHARED, fd, 0);
    int e = errno;
    close(fd);
    errno = e;
    return p == MAP_FAILED ? nullptr : p;
}

class PeerCache {
public:
    ~PeerCache() { clear(); }

    Mapped *get(const std::string &station, int pid, unsigned long long startTime, long long maxAgeMs)
    {
        long long now = nowMs();
        auto it = map_.find(pid);
        if (it != map_.end() && it->second.own->open.load(std::memory_order_acquire) == 0) {
            // It left the station (and may be back with new pages under a
            // lock file that got the old one's inode number).
            drop(pid);
            it = map_.end();
        }
        if (it != map_.end() && maxAgeMs > 0 && now - it->second.checkedMs < maxAgeMs &&
            (startTime == 0 || it->second.startTime == startTime))
            return &it->second;
        std::string lock = station + "/p/" + std::to_string(pid) + ".lock";
        int fd = openStationFile(lock, O_RDONLY);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0)
                close(fd);
            drop(pid);
            return nullptr;
        }
        if (it != map_.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
            (startTime == 0 || it->second.startTime == startTime)) {
            close(fd);
            it->second.checkedMs = now;
            return &it->second;
        }
        drop(pid);
        Mapped m;
        bool ok = map(fd, st, pid, m);
        close(fd);
        if (!ok || (startTime != 0 && m.startTime != startTime)) {
            unmap(m);
            return nullptr;
        }
        if (map_.size() >= kMaxPeers)
            clear();
        m.checkedMs = now;
        return &(map_[pid] = m);
    }

private:
    static constexpr size_t kMaxPeers = 64;

    static bool map(int lockFd, const struct stat &st, int pid, Mapped &m)
    {
        char text[64] = {};
        // Only a file of ours that no other user can write names our pages.
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0 ||
            pread(lockFd, text, sizeof text - 1, 0) <= 0)
            return false;
        int ownNo = -1, peerNo = -1;
        if (sscanf(text, "W32P3 %d %d\n", &ownNo, &peerNo) != 2 || ownNo < 0 || peerNo < 0)
            return false; // not yet written, or not ours
        m.dev = st.st_dev;
        m.ino = st.st_ino;
        m.own = static_cast<OwnPage *>(mapPeerFile(pid, ownNo, O_RDONLY, kOwnBytes,
                                                   kSizeSeals | F_SEAL_FUTURE_WRITE, PROT_READ));
        if (m.own)
            m.peer = static_cast<PeerPage *>(
                mapPeerFile(pid, peerNo, O_RDWR, kPeerBytes, kSizeSeals, PROT_READ | PROT_WRITE));
        if (!m.own || !m.peer) {
            noteUnreachable(pid);
            return false;
        }
        if (m.own->magic != kOwnPageMagic || m.own->pid != static_cast<uint32_t>(pid) ||
            m.peer->magic != kPeerPageMagic || m.peer->pid != static_cast<uint32_t>(pid))
            return false;
        m.startTime = m.own->startTime;
        return true;
    }

    // Said once per process: its /proc entry is closed to us (a process made
    // undumpable, or a system that hides other processes).
    static void noteUnreachable(int pid)
    {
        int e = errno;
        std::lock_guard<std::mutex> lock(g_toldMu);
        if (e == ENOENT || g_told.size() > 1024 || !g_told.insert(pid).second)
            return;
        diagf("cannot reach the pages of process %d: %s", pid, strerror(e));
    }

    static void unmap(Mapped &m)
    {
        if (m.own)
            munmap(m.own, kOwnBytes);
        if (m.peer)
            munmap(m.peer, kPeerBytes);
        m.own = nullptr;
        m.peer = nullptr;
    }

    void drop(int pid)
    {
        auto it = map_.find(pid);
        if (it == map_.end())
            return;
        unmap(it->second);
        map_.erase(it);
    }

    void clear()
    {
        for (auto &e : map_)
            unmap(e.second);
        map_.clear();
    }

    std::map<int, Mapped> map_;
};

thread_local PeerCache t_peers;

} // namespace

bool peerView(const std::string &station, int pid, unsigned long long startTime, long long maxAgeMs,
              PeerView &out)
{
    if (station.empty() || pid <= 0 || pid == selfPid())
        return false;
    Mapped *m = t_peers.get(station, pid, startTime, maxAgeMs);
    if (!m)
        return false;
    out.own = m->own;
    out.peer = m->peer;
    return true;
}

} // namespace w32u
