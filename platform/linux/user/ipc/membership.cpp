#include "membership.h"

#include "clock.h"
#include "diag.h"
#include "fork_reset.h"
#include "ipc_server.h"
#include "post_pump.h"
#include "process_pages.h"
#include "self_pid.h"
#include "station.h"
#include "status_page.h"
#include "thread_slots.h"
#include "transport.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>
#include <map>
#include <memory>
#include <mutex>

namespace w32u {

namespace {

struct Identity {
    std::string station;       // in use; "" before first use
    std::string failedPath;    // last station that could not be used (one diagnostic each)
    bool listenFailed = false; // in this station: not retried for every window
    int lockFd = -1;
    int listenFd = -1;
    ReceivingQueue receiver;
    int pid = 0;
};

std::mutex g_mu; // taken before the core's lock, never after
Identity g_id;
// Whether the core has windows, as it last told (noteWindowsHereLocked).
std::atomic<bool> g_windowsHere{false};
// The station in use, readable in a forked child without the lock (which
// another thread may have held at the fork).
char g_stationCopy[4096];

void setStationLocked(const std::string &station)
{
    g_id.station = station;
    size_t n = std::min(station.size(), sizeof g_stationCopy - 1);
    memcpy(g_stationCopy, station.data(), n);
    g_stationCopy[n] = '\0';
}

std::string sockPath(const std::string &station, int pid)
{
    return station + "/p/" + std::to_string(pid) + ".sock";
}

std::string lockPath(const std::string &station, int pid)
{
    return station + "/p/" + std::to_string(pid) + ".lock";
}

void stopListeningLocked()
{
    if (g_id.listenFd >= 0) {
        if (g_id.receiver.queue)
            epoll_ctl(g_id.receiver.waits.sendEp, EPOLL_CTL_DEL, g_id.listenFd, nullptr);
        close(g_id.listenFd);
        unlink(sockPath(g_id.station, g_id.pid).c_str());
        g_id.listenFd = -1;
    }
    setPublishedQueue(nullptr);
    // Posters see the process gone before its channels are: a post after
    // this either finds no page or a closed channel, never a lost one.
    if (OwnPage *page = ownPage())
        page->open = 0;
    stopPostPump();
    attachStatusPage(nullptr);
    closeOwnPages();
    resetThreadSlots();
    if (g_id.lockFd >= 0) {
        unlink(lockPath(g_id.station, g_id.pid).c_str());
        close(g_id.lockFd);
        g_id.lockFd = -1;
    }
    if (g_id.receiver.queue)
        serverShutdown();
    g_id.receiver = ReceivingQueue{};
}

// Selects the station the environment names, if the process may move.
void followEnvironmentLocked()
{
    std::string wanted = stationPathFromEnvironment();
    if (wanted == g_id.station)
        return;
    if (!g_id.station.empty() && g_windowsHere.load(std::memory_order_acquire))
        return; // windows live in the old station; stay until they are gone
    stopListeningLocked();
    std::string why;
    if (!prepareStation(wanted, why)) {
        if (g_id.failedPath != wanted)
            diagf("cannot use the station: %s", why.c_str());
        g_id.failedPath = wanted;
        setStationLocked("");
        return;
    }
    setStationLocked(wanted);
    g_id.failedPath.clear();
    g_id.listenFailed = false;
}

// Takes p/<pid>.lock for the process's lifetime and makes the process pages
// it names.
bool takeLockLocked()
{
    std::string path = lockPath(g_id.station, g_id.pid);
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = openStationFile(path, O_RDWR | O_CREAT);
        if (fd < 0)
            break;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            break;
        }
        // A sweeper may have unlinked the file between open and flock.
        struct stat a {
        }, b{};
        if (fstat(fd, &a) != 0 || stat(path.c_str(), &b) != 0 || a.st_ino != b.st_ino ||
            a.st_dev != b.st_dev) {
            close(fd);
            continue;
        }
        // The file is never mapped, by us or anyone: a process that
        // truncates it cannot fault another. It names the pages, which can
        // neither shrink nor grow.
        if (!openOwnPages(fd)) {
            close(fd);
            return false;
        }
        g_id.lockFd = fd;
        attachStatusPage(&ownPage()->status);
        return true;
    }
    diagf("cannot lock %s: %s", path.c_str(), strerror(errno));
    return false;
}

bool listenLocked()
{
    std::string path = sockPath(g_id.station, g_id.pid);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        diagf("station path too long for a socket: %s", path.c_str());
        return false;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // We hold this pid's lock, so a socket left at the path is stale.
    unlink(path.c_str());
    bool bound = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (bound)
        chmod(path.c_str(), 0600); // the socket itself is ours alone too
    if (!bound || listen(fd, 128) != 0) {
        diagf("cannot listen on %s: %s", path.c_str(), strerror(errno));
        close(fd);
        return false;
    }
    g_id.listenFd = fd;
    return true;
}

// Removes the files of processes that died without cleaning up.
void sweepDeadLocked()
{
    std::string dir = g_id.station + "/p";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        int pid = 0;
        char rest[16] = "";
        if (sscanf(e->d_name, "%d.%15s", &pid, rest) != 2 || strcmp(rest, "lock") != 0 ||
            pid == g_id.pid)
            continue;
        std::string lock = lockPath(g_id.station, pid);
        int fd = openStationFile(lock, O_RDWR);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Dead: its sockets and lock go while we hold the lock.
            unlink(sockPath(g_id.station, pid).c_str());
            unlink(postSocketPath(g_id.station, pid).c_str());
            unlink(lock.c_str());
        }
        close(fd);
    }
    closedir(d);
}

// At exit the socket and lock go at once; peers would otherwise find the
// process dead only by its released lock.
void removeFilesAtExit()
{
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_id.listenFd < 0 || g_id.pid != selfPid())
        return;
    unlink(sockPath(g_id.station, g_id.pid).c_str());
    unlink(postSocketPath(g_id.station, g_id.pid).c_str());
    unlink(lockPath(g_id.station, g_id.pid).c_str());
}

// Whether a descriptor is a socket of the station: bound to or connected to
// a path under <station>/p/ (the listening socket and the connections it
// accepted carry its path as their own address).
bool stationSocket(int fd, const char *prefix, size_t prefixLen)
{
    for (int peer = 0; peer < 2; ++peer) {
        sockaddr_un addr{};
        socklen_t len = sizeof addr;
        int r = peer ? getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len)
                     : getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
        if (r != 0 || addr.sun_family != AF_UNIX || len <= offsetof(sockaddr_un, sun_path))
            continue;
        size_t pathLen = strnlen(addr.sun_path, len - offsetof(sockaddr_un, sun_path));
        if (pathLen > prefixLen && memcmp(addr.sun_path, prefix, prefixLen) == 0)
            return true;
    }
    return false;
}

// Closes this process's copies of the station's sockets: whatever thread of
// the parent held them (the receiving thread's listening socket and
// accepted connections, every thread's connections to other processes),
// the child neither reads nor writes them, and a parent that dies is not
// kept reachable by them.
void closeStationSockets()
{
    if (g_stationCopy[0] == '\0')
        return;
    char prefix[sizeof g_stationCopy + 8];
    int prefixLen = snprintf(prefix, sizeof prefix, "%s/p/", g_stationCopy);
    if (prefixLen <= 0 || static_cast<size_t>(prefixLen) >= sizeof prefix)
        return;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return;
    std::vector<int> found;
    while (dirent *e = readdir(d)) {
        char *end = nullptr;
        long fd = strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && fd != dirfd(d) &&
            stationSocket(static_cast<int>(fd), prefix, static_cast<size_t>(prefixLen)))
            found.push_back(static_cast<int>(fd));
    }
    closedir(d);
    for (int fd : found)
        close(fd);
}

// A forked child: the parent's lock, status page and sockets are closed
// (never unlocked, unlinked or shut down: they are the parent's), and the
// child joins the station as a process of its own when it first needs to.
void forgetParentInChild()
{
    reviveMutex(g_mu);
    closeStationSockets();
    if (g_id.lockFd >= 0)
        close(g_id.lockFd); // the flock stays the parent's: it holds the same open file
    // The parent's strings and queue are left behind, not destroyed: another
    // thread of the parent may have been changing them.
    new (&g_id) Identity();
    g_stationCopy[0] = '\0';
    g_windowsHere.store(false, std::memory_order_relaxed); // the child has none
}

const bool g_forkHook = (onForkChild(forgetParentInChild), true);

} // namespace

std::string activeStation()
{
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_id.pid != selfPid()) {
        // First use, or a forked child (its reset left nothing of the parent).
        g_id.pid = selfPid();
    }
    followEnvironmentLocked();
    return g_id.station;
}

bool ensureListening(const ReceivingQueue &receiver)
{
    std::string station = activeStation();
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_id.listenFd >= 0)
        return true;
    if (station.empty() || station != g_id.station || g_id.listenFailed)
        return false;
    if (!takeLockLocked() || !listenLocked() || !startPostPump(g_id.station, g_id.pid)) {
        stopListeningLocked();
        g_id.listenFailed = true;
        diag("windows of this process are reachable from this process only");
        return false;
    }
    sweepDeadLocked();
    static bool exitHook = atexit(removeFilesAtExit) == 0;
    (void)exitHook;
    g_id.receiver = receiver;
    setPublishedQueue(receiver.queue.get());
    serverStart(*receiver.queue, receiver.waits, g_id.listenFd);
    return true;
}

} // namespace w32u

namespace w32u {

void noteWindowsHereLocked(bool any)
{
    g_windowsHere.store(any, std::memory_order_release);
}

void threadQueueEnding(const std::shared_ptr<ThreadQueue> &q, const ReceivingQueue &heir)
{
    releaseThreadSlot(q.get());
    serverTakeUp(*q); // a thread that was handed the role and ends before serving
    if (!onReceivingThread())
        return;
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_id.receiver.queue != q || g_id.pid != selfPid())
        return;
    if (!heir.queue) {
        // No window is left to serve: the process leaves the station until
        // a thread makes a window again, and that thread then receives.
        stopListeningLocked();
        return;
    }
    g_id.receiver = heir;
    setPublishedQueue(heir.queue.get());
    serverHandOver(*heir.queue, heir.waits);
}

} // namespace w32u
