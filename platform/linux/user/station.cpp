/*
 * Locates, creates and checks the per-user station directory, and tells whether a peer process is
 * alive. prepareStation builds the directory and its p and w subdirectories through makeDir, which
 * hands every check to verifyDir. processAlive probes a lock file under p. Ownership is compared
 * against the effective user id. Failures return false with a readable reason in why.
 */
#include "station.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace w32u {

namespace {

// Opens dir without following a symlink and checks that only we can use it.
bool verifyDir(const std::string &dir, std::string &why)
{
    struct stat link {};
    // A symlink is rejected first so that why can name it; when lstat fails, the open below
    // reports the error.
    if (lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        why = dir + ": a symbolic link";
        return false;
    }
    // O_NOFOLLOW as well: the path might be swapped after the lstat.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = dir + ": " + strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    close(fd);
    if (!ok || !S_ISDIR(st.st_mode)) {
        why = dir + ": not a directory";
        return false;
    }
    if (st.st_uid != geteuid()) {
        why = dir + ": owned by another user";
        return false;
    }
    // Any group or other bit fails the check: mode 0750 gives 0750 & 077 = 050.
    if ((st.st_mode & 077) != 0) {
        why = dir + ": open to other users (mode must be 0700)";
        return false;
    }
    return true;
}

bool makeDir(const std::string &dir, std::string &why)
{
    // EEXIST is let through so an existing directory is accepted, but only after verifyDir has
    // checked it.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = dir + ": " + strerror(errno);
        return false;
    }
    return verifyDir(dir, why);
}

bool isOwnPrivateDir(const char *dir)
{
    struct stat st {};
    // lstat rather than stat, so a symlink to a private directory is refused. The mode must be
    // exactly 0700.
    return dir && *dir == '/' && lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 0777) == 0700;
}

} // namespace

std::string stationPathFromEnvironment()
{
    const char *explicitDir = getenv("W32_STATION");
    if (explicitDir && *explicitDir)
        return explicitDir;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (isOwnPrivateDir(runtime))
        return std::string(runtime) + "/w32layer";
    // The euid keeps users apart: euid 1000 gives /tmp/w32layer-1000.
    return "/tmp/w32layer-" + std::to_string(geteuid());
}

bool prepareStation(const std::string &dir, std::string &why)
{
    // The parent is made before its subdirectories; && stops at the first failure, so why holds
    // that directory's reason.
    return makeDir(dir, why) && makeDir(dir + "/p", why) && makeDir(dir + "/w", why);
}

bool processAlive(const std::string &station, int pid)
{
    std::string path = station + "/p/" + std::to_string(pid) + ".lock";
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The owner holds an exclusive lock for its lifetime.
    bool alive = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return alive;
}

} // namespace w32u
