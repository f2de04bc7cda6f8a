// Reading other processes' status pages: hung receivers and full queues.
// A sender judges from the page alone, without asking the peer, so that a
// stopped or stuck peer cannot hold it up.
#include "peer_status.h"

#include "clock.h"
#include "env.h"
#include "identity.h"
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
};

class PageCache {
public:
    ~PageCache() { clear(); }

    ProcessStatus *get(const std::string &path)
    {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            drop(path);
            return nullptr;
        }
        auto it = pages_.find(path);
        if (it != pages_.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino)
            return it->second.status;
        drop(path);
        if (pages_.size() >= kMaxPages)
            clear();
        MappedPage page;
        if (!map(path, page))
            return nullptr;
        pages_[path] = page;
        return page.status;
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
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_size >= static_cast<off_t>(sizeof(ProcessStatus)))
            addr = mmap(nullptr, sizeof(ProcessStatus), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (addr == MAP_FAILED)
            return false;
        page = MappedPage{st.st_dev, st.st_ino, static_cast<ProcessStatus *>(addr)};
        return true;
    }

    void drop(const std::string &path)
    {
        auto it = pages_.find(path);
        if (it == pages_.end())
            return;
        munmap(it->second.status, sizeof(ProcessStatus));
        pages_.erase(it);
    }

    void clear()
    {
        for (auto &e : pages_)
            munmap(e.second.status, sizeof(ProcessStatus));
        pages_.clear();
    }

    std::map<std::string, MappedPage> pages_;
};

thread_local PageCache t_pages;

// The status page of a live-looking process of the station, or null.
ProcessStatus *peerPage(int pid)
{
    std::string station = activeStation();
    if (station.empty() || pid <= 0)
        return nullptr;
    ProcessStatus *s = t_pages.get(station + "/p/" + std::to_string(pid) + ".lock");
    return s && s->magic == kStatusMagic ? s : nullptr;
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

bool peerQueueFull(int pid)
{
    ProcessStatus *s = peerPage(pid);
    return s && s->postedDepth >= kPostQuota;
}

} // namespace w32u
