#include "identity.h"

#include "clock.h"
#include "diag.h"
#include "ipc_server.h"
#include "post_ring.h"
#include "self_pid.h"
#include "station.h"
#include "status_page.h"
#include "transport.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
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

#include <atomic>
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
    ProcessStatus *status = nullptr;
    std::shared_ptr<ThreadQueue> receiver;
    int pid = 0;
};

std::mutex g_mu; // taken before the core's lock, never after
Identity g_id;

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
        if (g_id.receiver)
            epoll_ctl(waitSetOf(*g_id.receiver).sendEp, EPOLL_CTL_DEL, g_id.listenFd, nullptr);
        close(g_id.listenFd);
        unlink(sockPath(g_id.station, g_id.pid).c_str());
        g_id.listenFd = -1;
    }
    setPublishedQueue(nullptr);
    if (g_id.status) {
        attachStatusPage(nullptr);
        munmap(g_id.status, sizeof(ProcessStatus));
        g_id.status = nullptr;
    }
    if (g_id.lockFd >= 0) {
        unlink(lockPath(g_id.station, g_id.pid).c_str());
        close(g_id.lockFd);
        g_id.lockFd = -1;
    }
    if (g_id.receiver)
        serverShutdown();
    closeOwnPostRing();
    g_id.receiver.reset();
}

// Selects the station the environment names, if the process may move.
void followEnvironmentLocked()
{
    std::string wanted = stationPathFromEnvironment();
    if (wanted == g_id.station)
        return;
    if (!g_id.station.empty() && processHasWindows())
        return; // windows live in the old station; stay until they are gone
    stopListeningLocked();
    std::string why;
    if (!prepareStation(wanted, why)) {
        if (g_id.failedPath != wanted)
            diagf("cannot use the station: %s", why.c_str());
        g_id.failedPath = wanted;
        g_id.station.clear();
        return;
    }
    g_id.station = wanted;
    g_id.failedPath.clear();
    g_id.listenFailed = false;
}

// Takes p/<pid>.lock for the process's lifetime and maps its status page.
bool takeLockLocked()
{
    std::string path = lockPath(g_id.station, g_id.pid);
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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
        if (ftruncate(fd, 4096) != 0 || !openOwnPostRing(fd)) {
            close(fd);
            break;
        }
        void *page = mmap(nullptr, sizeof(ProcessStatus), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (page == MAP_FAILED) {
            close(fd);
            break;
        }
        g_id.lockFd = fd;
        g_id.status = new (page) ProcessStatus();
        g_id.status->lastActivityMs = nowMs();
        g_id.status->lastRetrievedMs = nowMs();
        g_id.status->magic = kStatusMagic;
        attachStatusPage(g_id.status);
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
        int fd = open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Dead: its socket and lock go while we hold the lock.
            unlink(sockPath(g_id.station, pid).c_str());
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
    unlink(lockPath(g_id.station, g_id.pid).c_str());
}

} // namespace

std::string activeStation()
{
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_id.pid != selfPid()) {
        // A forked child inherits nothing that it may use.
        g_id = Identity();
        g_id.pid = selfPid();
    }
    followEnvironmentLocked();
    return g_id.station;
}

bool ensureListening(const std::shared_ptr<ThreadQueue> &receiver)
{
    std::string station = activeStation();
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_id.listenFd >= 0)
        return true;
    if (station.empty() || station != g_id.station || g_id.listenFailed)
        return false;
    if (!takeLockLocked() || !listenLocked()) {
        stopListeningLocked();
        g_id.listenFailed = true;
        diag("windows of this process are reachable from this process only");
        return false;
    }
    sweepDeadLocked();
    static bool exitHook = atexit(removeFilesAtExit) == 0;
    (void)exitHook;
    g_id.receiver = receiver;
    setPublishedQueue(receiver.get());
    republishPostedDepth(*receiver);
    serverStart(*g_id.receiver, g_id.listenFd);
    return true;
}

} // namespace w32u
