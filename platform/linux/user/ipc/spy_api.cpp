// The spy's view of the station (w32spy.h): the window directory with what
// each owner's pages say of it, and the watcher's socket.
#include <w32spy.h>

#include "clock.h"
#include "directory_scan.h"
#include "membership.h"
#include "no_throw.h"
#include "process_pages.h"
#include "registry.h"
#include "self_pid.h"
#include "transport.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace w32u;

namespace {

// Truncates to one byte less than the field and always terminates: a name as long as the field or
// longer loses its tail.
void copyName(char (&out)[W32SPY_NAME_MAX], const std::string &in)
{
    size_t n = std::min(in.size(), sizeof out - 1);
    memcpy(out, in.data(), n);
    out[n] = '\0';
}

// Any kind other than top-level and message-only is reported as a child.
int32_t kindCode(WindowKind k)
{
    return k == WindowKind::TopLevel      ? W32SPY_TOP_LEVEL
           : k == WindowKind::MessageOnly ? W32SPY_MESSAGE_ONLY
                                          : W32SPY_CHILD;
}

// What the owner's pages tell of one window (this process's own page for
// its own windows); the fields stay unknown when they cannot be read.
void addStatus(const std::string &station, const WindowEntry &e, W32SpyWindow &w)
{
    // -1 marks a field as unknown; each stays so when a page or entry cannot be read.
    w.tid = -1;
    w.postsWaiting = -1;
    w.sinceRetrievedMs = -1;
    PeerView view;
    // For this process's own windows both pages are its own, and no hung check is made, so hung
    // keeps the zero of W32SpyWindow{}.
    if (e.pid == selfPid()) {
        view.own = ownPage();
        view.peer = peerPage();
        if (!view.own || !view.peer)
            return;
    } else {
        w.hung = peerHung(e.pid, 0) ? 1 : 0;
        if (!peerView(station, e.pid, e.startTime, 0, view))
            return;
    }
    // The slot is found by the handle's low bits; its word counts only when it names this very
    // handle and a thread slot in range.
    uint64_t entry = view.own->windows[e.handle & kLow].load(std::memory_order_acquire);
    uint32_t slot = entrySlot(entry);
    if (entryHandle(entry) == e.handle && slot < kThreadSlots) {
        if ((entry & kOwnedBit) && w.kind == W32SPY_TOP_LEVEL)
            w.kind = W32SPY_OWNED;
        int32_t tid = view.own->threadIds[slot].load(std::memory_order_relaxed);
        w.tid = tid > 0 ? tid : -1;
        uint64_t accepted = view.peer->accepted[slot].load();
        uint64_t released = view.own->released[slot].load();
        // Posts accepted into the slot, from the peer page, less those released, from the owner's
        // page, floored at 0 and capped at INT32_MAX: accepted 10, released 7 gives 3.
        uint64_t waiting = accepted > released ? accepted - released : 0;
        w.postsWaiting = static_cast<int32_t>(std::min<uint64_t>(waiting, INT32_MAX));
    }
    // A stored time of 0 or less means never retrieved; the difference is kept from going
    // negative.
    long long retrieved = view.own->status.lastRetrievedMs.load();
    if (retrieved > 0)
        w.sinceRetrievedMs = std::max(0LL, nowMs() - retrieved);
}

// The station's watchers directory, made when missing; only this user's,
// with no access for others.
bool watchersDir(const std::string &station, std::string &dir)
{
    dir = station + "/v";
    // An existing directory is accepted, but only after the checks below.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat, so that a symbolic link in the directory's place is refused rather than followed.
    if (lstat(dir.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        errno = EPERM;
        return false;
    }
    return true;
}

// Sockets of watchers that died without removing them.
void sweepDeadWatchers(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *ent = readdir(d)) {
        // Removes only names of exactly "<pid>.sock" whose process is gone (ESRCH); a process that
        // exists but cannot be signalled keeps its socket.
        int pid = 0, used = 0;
        if (sscanf(ent->d_name, "%d.sock%n", &pid, &used) == 1 && pid > 0 &&
            ent->d_name[used] == '\0' && kill(pid, 0) != 0 && errno == ESRCH)
            unlink((dir + "/" + ent->d_name).c_str());
    }
    closedir(d);
}

// Shared by open, nudge and close under mu: the socket to unlink at close, and which processes
// this watch has already nudged.
struct WatchState {
    std::mutex mu;
    std::string path;   // the socket's name while watching
    std::set<int> told; // processes whose pages were bumped
};
WatchState g_watch;

// The spy's calls report a failure as -1 with errno set; one that runs out
// of memory is ENOMEM, with the layer's last error as everywhere else.
template <typename Body> int spyCall(Body body) noexcept
{
    // Any exception inside body turns into -1 with errno ENOMEM.
    return withoutExceptionsOr(body, [] {
        errno = ENOMEM;
        return -1;
    });
}

} // namespace

int w32SpyWindows(W32SpyWindow *out, int capacity)
{
    return spyCall([&]() -> int {
        std::string station = activeStation();
        if (station.empty())
            return -1;
        // Own windows included; sorted by pid, then by handle within a pid.
        std::vector<WindowEntry> all = scanDirectory(true);
        std::sort(all.begin(), all.end(), [](const WindowEntry &a, const WindowEntry &b) {
            return a.pid != b.pid ? a.pid < b.pid : a.handle < b.handle;
        });
        int n = 0;
        for (const WindowEntry &e : all) {
            // Every window is counted, even past capacity or with out null, so the return tells
            // the caller how many there are.
            if (out && n < capacity) {
                W32SpyWindow &w = out[n];
                w = W32SpyWindow{};
                w.handle = e.handle;
                w.pid = e.pid;
                w.kind = kindCode(e.kind);
                copyName(w.className, e.className);
                copyName(w.windowName, e.windowName);
                addStatus(station, e, w);
            }
            ++n;
        }
        return n;
    });
}

int w32SpyWatchOpen(void)
{
    return spyCall([&]() -> int {
        std::string station = activeStation();
        std::string dir;
        if (station.empty()) {
            errno = ENOENT;
            return -1;
        }
        if (!watchersDir(station, dir))
            return -1;
        sweepDeadWatchers(dir);
        std::string path = dir + "/" + std::to_string(selfPid()) + ".sock";
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path and its terminator must fit sun_path.
        if (path.size() >= sizeof addr.sun_path) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        // bind fails on a name that exists, so a socket left under this pid's name is removed
        // first.
        unlink(path.c_str()); // a name of ours, left by an earlier watcher of this pid
        if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            chmod(path.c_str(), 0600) != 0 || listen(fd, 128) != 0) {
            // close and unlink may change errno; the bind, chmod or listen error is what the
            // caller gets.
            int saved = errno;
            close(fd);
            unlink(path.c_str());
            errno = saved;
            return -1;
        }
        std::lock_guard<std::mutex> lock(g_watch.mu);
        g_watch.path = path;
        // A new watch starts with no process nudged, so the next nudge reaches every one again.
        g_watch.told.clear();
        return fd;
    });
}

int w32SpyWatchNudge(void)
{
    return withoutExceptions(0, [&]() -> int {
        std::string station = activeStation();
        if (station.empty())
            return 0;
        // Processes are found from "<pid>.lock" names in the station's p directory, this one
        // excluded.
        DIR *d = opendir((station + "/p").c_str());
        if (!d)
            return 0;
        std::vector<int> pids;
        while (dirent *ent = readdir(d)) {
            int pid = 0, used = 0;
            if (sscanf(ent->d_name, "%d.lock%n", &pid, &used) == 1 && pid > 0 &&
                ent->d_name[used] == '\0' && pid != selfPid())
                pids.push_back(pid);
        }
        closedir(d);
        std::lock_guard<std::mutex> lock(g_watch.mu);
        int told = 0;
        for (int pid : pids) {
            // Each process is bumped at most once per watch; one whose pages cannot be viewed is
            // tried again on the next nudge.
            if (g_watch.told.count(pid))
                continue;
            PeerView view;
            if (!peerView(station, pid, 0, 0, view))
                continue;
            view.peer->watchGeneration.fetch_add(1, std::memory_order_relaxed);
            g_watch.told.insert(pid);
            ++told;
        }
        return told;
    });
}

void w32SpyWatchClose(int listenFd)
{
    withoutExceptions([&] {
        std::lock_guard<std::mutex> lock(g_watch.mu);
        if (listenFd >= 0)
            close(listenFd);
        // Removes the socket's name even if listenFd was negative.
        if (!g_watch.path.empty())
            unlink(g_watch.path.c_str());
        g_watch.path.clear();
        g_watch.told.clear();
    });
}

int w32SpyRecordsMade(int pid, uint64_t *made)
{
    return spyCall([&]() -> int {
        std::string station = activeStation();
        PeerView view;
        if (!made || pid <= 0 || station.empty() || !peerView(station, pid, 0, 0, view))
            return -1;
        int32_t self = static_cast<int32_t>(selfPid());
        // Looks for the count slot whose watcher is this process; -1 when none names it.
        for (const WatchCount &c : view.own->watchCounts)
            if (c.watcherPid.load(std::memory_order_acquire) == self) {
                *made = c.made.load(std::memory_order_acquire);
                return 0;
            }
        return -1;
    });
}
