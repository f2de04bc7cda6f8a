// Reading other processes' status pages: hung receivers and full queues.
// A sender judges from the page alone, without asking the peer, so that a
// stopped or stuck peer cannot hold it up.
#include "peer_status.h"

#include "clock.h"
#include "env.h"
#include "identity.h"
#include "post_ring.h"
#include "station.h"
#include "status_page.h"
#include "transport.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace w32u {

namespace {

// Pages stay mapped per thread, checked against the lock file's identity on
// every use: a new process with the same pid has a new lock file.
struct MappedPage {
    dev_t dev = 0;
    ino_t ino = 0;
    ProcessStatus *status = nullptr;
    size_t bytes = 0;
    PostRing *ring = nullptr; // null: the file has none, or is not ours alone
    long long checkedMs = 0;  // when the path last named this file
    long long aliveMs = 0;    // when its owner was last seen alive
};

// How long a poster trusts what it last saw of a receiver's lock file (that
// the path names it, that its owner lives) before it looks again: a post in
// that time after the receiver ended is lost with the receiver, as one made
// just before it ended would be.
constexpr long long kPosterRecheckMs = 10;

class PageCache {
public:
    ~PageCache() { clear(); }

    // maxAgeMs > 0: a file seen at the path that recently is not looked at
    // again.
    MappedPage *get(const std::string &path, long long maxAgeMs = 0)
    {
        long long now = nowMs();
        if (maxAgeMs > 0) {
            auto it = pages_.find(path);
            if (it != pages_.end() && now - it->second.checkedMs < maxAgeMs)
                return &it->second;
        }
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            drop(path);
            return nullptr;
        }
        auto it = pages_.find(path);
        if (it != pages_.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino) {
            it->second.checkedMs = now;
            return &it->second;
        }
        drop(path);
        if (pages_.size() >= kMaxPages)
            clear();
        MappedPage page;
        if (!map(path, page))
            return nullptr;
        page.checkedMs = now;
        return &(pages_[path] = page);
    }

private:
    static constexpr size_t kMaxPages = 64;

    static bool map(const std::string &path, MappedPage &page)
    {
        int fd = openStationFile(path, O_RDWR);
        if (fd < 0)
            return false;
        struct stat st {};
        void *addr = MAP_FAILED;
        size_t bytes = sizeof(ProcessStatus);
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size >= static_cast<off_t>(sizeof(ProcessStatus))) {
            // Posts are written into the ring: only a file that no other
            // user can touch, and whole, is taken for one.
            if (st.st_size >= static_cast<off_t>(kLockFileBytes) && st.st_uid == geteuid() &&
                (st.st_mode & 077) == 0)
                bytes = kLockFileBytes;
            addr = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        }
        close(fd);
        if (addr == MAP_FAILED)
            return false;
        page = MappedPage{st.st_dev, st.st_ino, static_cast<ProcessStatus *>(addr), bytes,
                          validRing(addr, bytes)};
        return true;
    }

    void drop(const std::string &path)
    {
        auto it = pages_.find(path);
        if (it == pages_.end())
            return;
        munmap(it->second.status, it->second.bytes);
        pages_.erase(it);
    }

    void clear()
    {
        for (auto &e : pages_)
            munmap(e.second.status, e.second.bytes);
        pages_.clear();
    }

    std::map<std::string, MappedPage> pages_;
};

thread_local PageCache t_pages;

// The lock file of a live-looking process of the station, or null.
MappedPage *peerFile(const std::string &station, int pid, long long maxAgeMs = 0)
{
    if (station.empty() || pid <= 0)
        return nullptr;
    MappedPage *m = t_pages.get(station + "/p/" + std::to_string(pid) + ".lock", maxAgeMs);
    return m && m->status->magic == kStatusMagic ? m : nullptr;
}

MappedPage *peerFile(int pid)
{
    return peerFile(activeStation(), pid);
}

ProcessStatus *peerPage(int pid)
{
    const MappedPage *m = peerFile(pid);
    return m ? m->status : nullptr;
}

// Stopped by a signal or a debugger: /proc/<pid>/stat shows 'T' or 't'.
bool processStopped(int pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[512];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    // The command name may hold ')' itself: the state follows the last one.
    const char *paren = strrchr(text, ')');
    return paren && paren[1] == ' ' && (paren[2] == 'T' || paren[2] == 't');
}

// Records that a message has waited since `since`, unless an earlier one
// still waits.
void markWaiting(ProcessStatus &s, long long since, long long retrieved)
{
    int64_t cur = s.waitingSinceMs;
    while (!(cur > retrieved && cur <= since))
        if (s.waitingSinceMs.compare_exchange_weak(cur, since))
            return;
}

} // namespace

bool peerHung(int pid, long long pendingSinceMs)
{
    ProcessStatus *s = peerPage(pid);
    if (!s)
        return false;
    long long threshold = envMs("W32_HUNG_TIMEOUT_MS", 5000, 600000);
    long long now = nowMs();
    uint32_t busy = s->busy, waiting = s->waiting;
    // A procedure that has neither returned nor waited for that long.
    if (busy > waiting && now - s->lastActivityMs > threshold)
        return true;
    long long retrieved = s->lastRetrievedMs;
    long long since = pendingSinceMs;
    long long earlier = s->waitingSinceMs;
    if (earlier > retrieved && (since <= 0 || earlier < since))
        since = earlier; // another message has waited longer
    // Ours still waits: not taken as far as the page knows, or read in with
    // others and not served yet (it would be running, and count as busy, if
    // it were). Either way it waits from just after the last retrieval at
    // the latest, which is what later looks at the page (IsHungAppWindow)
    // must see too.
    if (pendingSinceMs > 0)
        markWaiting(*s, std::max(pendingSinceMs, retrieved + 1), retrieved);
    if (since <= 0 || now - std::max(since, retrieved) <= threshold)
        return false;
    // Blocked in the layer (its own send, its message loop) is not hung,
    // unless the process is stopped there.
    bool inLayerWait = waiting > 0 && waiting >= busy;
    return !inLayerWait || processStopped(pid);
}

PostRing *peerPostRing(const std::string &station, int pid, unsigned long long startTime,
                       bool &queueFull)
{
    MappedPage *m = peerFile(station, pid, kPosterRecheckMs);
    // A ring closed since it was seen: the process left the station (and
    // may have joined it again with a new lock file) or ended.
    if (m && m->ring && m->ring->magic != kRingMagic)
        m = peerFile(station, pid);
    if (!m)
        return nullptr;
    // A process killed before it could remove its lock file keeps its ring
    // there: it takes nothing any more.
    long long now = nowMs();
    if (now - m->aliveMs >= kPosterRecheckMs) {
        if (!processAlive(station, pid, startTime))
            return nullptr;
        m->aliveMs = now;
    }
    queueFull = m->status->postedDepth >= kPostQuota;
    // A ring is written whole before its magic number: one that was not
    // yet valid when the file was mapped is looked at again.
    return m->ring ? m->ring : validRing(m->status, m->bytes);
}

bool peerServesLater(int pid)
{
    ProcessStatus *s = peerPage(pid);
    if (!s)
        return false;
    uint32_t busy = s->busy, waiting = s->waiting;
    return busy > waiting && !processStopped(pid);
}

} // namespace w32u
