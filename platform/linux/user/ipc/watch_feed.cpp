// Watchers are found through the station's v/ directory. A process looks
// there only when its peers' page says a watcher came (or, without a page,
// at most every few seconds), so that nobody watching costs nothing that
// matters; it then hands each record over with one non-blocking write per
// watcher and counts what a full socket refused.
#include "watch_feed.h"

#include "clock.h"
#include "diag.h"
#include "fork_reset.h"
#include "membership.h"
#include "process_pages.h"
#include "self_pid.h"
#include "watch_scope.h"

#include <w32spy.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace w32u {

struct WatchSnapshot {
    uint64_t startedNs = 0;
    int64_t realtimeNs = 0;
    uint64_t dwData = 0;
    uint32_t copyBytes = 0;
    uint32_t copyShown = 0;
    unsigned char bytes[W32SPY_COPY_SHOWN];
};

namespace {

constexpr size_t kMaxWatchers = kWatchSlots;
constexpr size_t kMaxEntriesLooked = 64;
// However often a peer bumps the number, the directory is read at most this
// many times a second because of it; a watcher's own nudges come far less
// often, so none of them waits for the next second.
constexpr int kScansPerSecond = 8;
// A process without a peers' page (no window yet) cannot be told: it looks
// by itself, this seldom (a clock read per message, a directory read at
// most twice a second while it sends).
constexpr long long kPagelessRescanMs = 500;
constexpr uint64_t kNeverSeen = ~0ull;
constexpr uint64_t kPageless = 1ull << 40; // no 32-bit generation equals it

struct Watcher {
    int fd = -1;
    int pid = 0;
    uint64_t seq = 0;
    uint64_t dropped = 0;
};

// The slot of the own page that tells watcher w how many records were made
// for it, taken on first use; none while the process has no page (its
// records then carry the count alone). Looked up each time, since the page
// goes when the process leaves the station.
WatchCount *watchCountOf(const Watcher &w)
{
    OwnPage *page = ownPage();
    if (!page)
        return nullptr;
    WatchCount *free = nullptr;
    for (WatchCount &c : page->watchCounts) {
        int32_t holder = c.watcherPid.load(std::memory_order_relaxed);
        if (holder == w.pid)
            return &c;
        if (holder == 0 && !free)
            free = &c;
    }
    if (free) {
        free->made.store(0, std::memory_order_relaxed);
        free->watcherPid.store(w.pid, std::memory_order_release);
    }
    return free;
}

void giveBack(const Watcher &w)
{
    close(w.fd);
    OwnPage *page = ownPage();
    if (!page)
        return;
    for (WatchCount &c : page->watchCounts)
        if (c.watcherPid.load(std::memory_order_relaxed) == w.pid)
            c.watcherPid.store(0, std::memory_order_release);
}

struct Feed {
    std::mutex mu;
    std::vector<Watcher> watchers; // under mu
    int owner = 0;                 // the process the descriptors belong to; under mu
    std::atomic<size_t> count{0};
    std::atomic<uint64_t> seen{kNeverSeen};
    std::atomic<long long> lastScanMs{0};
    long long secondStartMs = 0; // under mu
    int scansThisSecond = 0;     // under mu
};

Feed g_feed;

// A forked child has no thread that could unlock what its parent's threads
// held, and does not speak for its parent: it finds the watchers anew (its
// copies of the parent's connections are closed, the parent's stay).
void forgetParentFeedInChild()
{
    reviveMutex(g_feed.mu);
    for (Watcher &w : g_feed.watchers)
        close(w.fd);
    new (&g_feed.watchers) std::vector<Watcher>();
    g_feed.owner = 0;
    g_feed.count = 0;
    g_feed.seen = kNeverSeen;
    g_feed.scansThisSecond = 0;
}

const bool g_feedForkHook = (onForkChild(forgetParentFeedInChild), true);

void closeAllLocked()
{
    for (Watcher &w : g_feed.watchers)
        giveBack(w);
    g_feed.watchers.clear();
    g_feed.count = 0;
}

// A forked child does not speak for its parent: it finds the watchers anew.
void forgetParentLocked()
{
    if (g_feed.owner == selfPid())
        return;
    closeAllLocked();
    g_feed.owner = selfPid();
}

bool knownLocked(int pid)
{
    return std::any_of(g_feed.watchers.begin(), g_feed.watchers.end(),
                       [pid](const Watcher &w) { return w.pid == pid; });
}

// Connects to one watcher's socket without waiting; only a watcher of this
// user is kept, and nothing it writes is ever read.
void connectWatcherLocked(const std::string &path, int pid)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd); // gone, or its queue of new connections full: looked at again later
        return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        diagf("watcher %s is not of this user: ignored", path.c_str());
        close(fd);
        return;
    }
    shutdown(fd, SHUT_RD);
    g_feed.watchers.push_back(Watcher{fd, pid, 0, 0});
}

// The station's watchers directory, if it is this user's alone.
DIR *openWatchersDir(const std::string &station)
{
    int fd = open((station + "/v").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        return nullptr;
    }
    DIR *d = fdopendir(fd);
    if (!d)
        close(fd);
    return d;
}

void scanLocked()
{
    std::string station = activeStation();
    if (station.empty())
        return;
    DIR *d = openWatchersDir(station);
    if (!d)
        return;
    size_t looked = 0;
    while (dirent *ent = readdir(d)) {
        if (g_feed.watchers.size() >= kMaxWatchers || ++looked > kMaxEntriesLooked)
            break;
        int pid = 0, used = 0;
        if (sscanf(ent->d_name, "%d.sock%n", &pid, &used) != 1 || pid <= 0 ||
            ent->d_name[used] != '\0' || pid == selfPid() || knownLocked(pid))
            continue;
        connectWatcherLocked(station + "/v/" + ent->d_name, pid);
    }
    closedir(d);
}

void refresh(uint64_t generation)
{
    std::lock_guard<std::mutex> lock(g_feed.mu);
    forgetParentLocked();
    long long now = nowMs();
    if (now - g_feed.secondStartMs >= 1000) {
        g_feed.secondStartMs = now;
        g_feed.scansThisSecond = 0;
    }
    if (++g_feed.scansThisSecond > kScansPerSecond)
        return; // looked often enough; the number stays unseen for a later call
    g_feed.lastScanMs = now;
    g_feed.seen = generation;
    scanLocked();
    g_feed.count = g_feed.watchers.size();
}

bool anyWatcher()
{
    PeerPage *page = peerPage();
    uint64_t generation = page ? page->watchGeneration.load(std::memory_order_relaxed) : kPageless;
    uint64_t seen = g_feed.seen.load(std::memory_order_relaxed);
    if (generation != seen ||
        (!page && nowMs() - g_feed.lastScanMs.load(std::memory_order_relaxed) > kPagelessRescanMs))
        refresh(generation);
    return g_feed.count.load(std::memory_order_relaxed) > 0;
}

int64_t realtimeNs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint8_t sendOutcomeCode(SendOutcome o)
{
    switch (o) {
    case SendOutcome::Done:
        return W32SPY_OK;
    case SendOutcome::NoWindow:
        return W32SPY_NO_WINDOW;
    case SendOutcome::TimedOut:
        return W32SPY_TIMED_OUT;
    case SendOutcome::Hung:
        return W32SPY_HUNG;
    case SendOutcome::Failed:
        return W32SPY_FAILED;
    case SendOutcome::BadParameter:
        return W32SPY_BAD_PARAMETER;
    case SendOutcome::NoResources:
        return W32SPY_NO_RESOURCES;
    case SendOutcome::TooDeep:
        return W32SPY_FAILED;
    }
    return W32SPY_FAILED;
}

uint8_t postOutcomeCode(PostOutcome o)
{
    return o == PostOutcome::Posted      ? W32SPY_OK
           : o == PostOutcome::QueueFull ? W32SPY_QUEUE_FULL
                                         : W32SPY_NO_WINDOW;
}

// Hands the record to every watcher: never waits, a full socket counts a
// drop, a watcher that hung up is let go.
void deliver(W32SpyRecord &rec, const WatchSnapshot &snap)
{
    std::lock_guard<std::mutex> lock(g_feed.mu);
    forgetParentLocked();
    for (size_t i = 0; i < g_feed.watchers.size();) {
        Watcher &w = g_feed.watchers[i];
        rec.seq = ++w.seq;
        rec.dropped = w.dropped;
        if (WatchCount *made = watchCountOf(w))
            made->made.store(w.seq, std::memory_order_release);
        iovec parts[2] = {{&rec, sizeof rec},
                          {const_cast<unsigned char *>(snap.bytes), snap.copyShown}};
        msghdr m{};
        m.msg_iov = parts;
        m.msg_iovlen = snap.copyShown ? 2 : 1;
        if (sendmsg(w.fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
            ++i;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == ENOMEM ||
            errno == EINTR) {
            ++w.dropped;
            ++i;
            continue;
        }
        giveBack(w);
        g_feed.watchers.erase(g_feed.watchers.begin() + static_cast<std::ptrdiff_t>(i));
    }
    g_feed.count = g_feed.watchers.size();
}

W32SpyRecord baseRecord(const WatchSnapshot &snap, uint8_t kind, uint8_t outcome, uint32_t target,
                        int targetPid, UINT msg, WPARAM wParam, LPARAM lParam)
{
    W32SpyRecord rec{};
    rec.magic = W32SPY_RECORD_MAGIC;
    rec.version = W32SPY_RECORD_VERSION;
    rec.size = static_cast<uint16_t>(sizeof rec + snap.copyShown);
    rec.kind = kind;
    rec.outcome = outcome;
    rec.flags = inBroadcast() ? W32SPY_FLAG_BROADCAST : 0;
    rec.pid = selfPid();
    rec.tid = static_cast<int32_t>(syscall(SYS_gettid));
    rec.target = target;
    rec.targetPid = targetPid;
    rec.msg = msg;
    rec.wParam = static_cast<uint64_t>(wParam);
    rec.lParam = static_cast<uint64_t>(lParam);
    rec.realtimeNs = snap.realtimeNs;
    rec.tookNs = static_cast<int64_t>(nowNs() - snap.startedNs);
    rec.copyDwData = snap.dwData;
    rec.copyBytes = snap.copyBytes;
    rec.copyShown = snap.copyShown;
    return rec;
}

} // namespace

WatchCall::WatchCall(UINT msg, LPARAM lParam)
{
    if (!anyWatcher())
        return;
    snap_.reset(new WatchSnapshot);
    snap_->startedNs = nowNs();
    snap_->realtimeNs = realtimeNs();
    const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
    if (msg != WM_COPYDATA || !cds)
        return;
    snap_->dwData = static_cast<uint64_t>(cds->dwData);
    snap_->copyBytes = cds->cbData;
    if (cds->lpData) {
        snap_->copyShown = std::min<uint32_t>(cds->cbData, W32SPY_COPY_SHOWN);
        memcpy(snap_->bytes, cds->lpData, snap_->copyShown);
    }
}

WatchCall::~WatchCall() = default;

void WatchCall::sent(uint32_t target, int targetPid, UINT msg, WPARAM wParam, LPARAM lParam,
                     UINT flags, int timeoutMs, LRESULT result, SendOutcome outcome)
{
    if (!snap_)
        return;
    W32SpyRecord rec = baseRecord(*snap_, W32SPY_SEND, sendOutcomeCode(outcome), target, targetPid,
                                  msg, wParam, lParam);
    rec.sendFlags = flags;
    rec.timeoutMs = timeoutMs;
    rec.result = static_cast<uint64_t>(result);
    deliver(rec, *snap_);
}

void WatchCall::posted(uint32_t target, int targetPid, UINT msg, WPARAM wParam, LPARAM lParam,
                       PostOutcome outcome)
{
    if (!snap_)
        return;
    W32SpyRecord rec = baseRecord(*snap_, W32SPY_POST, postOutcomeCode(outcome), target, targetPid,
                                  msg, wParam, lParam);
    rec.timeoutMs = -1;
    deliver(rec, *snap_);
}

} // namespace w32u
