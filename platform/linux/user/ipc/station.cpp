#include "station.h"

#include "fork_reset.h"
#include "self_pid.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace w32u {

namespace {

// Opens dir without following a symlink and checks that only we can use it.
bool verifyDir(const std::string &dir, std::string &why)
{
    struct stat link {};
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
    if ((st.st_mode & 077) != 0) {
        why = dir + ": open to other users (mode must be 0700)";
        return false;
    }
    return true;
}

bool makeDir(const std::string &dir, std::string &why)
{
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = dir + ": " + strerror(errno);
        return false;
    }
    return verifyDir(dir, why);
}

bool isOwnPrivateDir(const char *dir)
{
    struct stat st {};
    return dir && *dir == '/' && lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 0777) == 0700;
}

// <station>/p/<pid>.sock must fit in a socket address (107 bytes and a NUL),
// for any pid: pid_max is at most 2^22, 7 digits.
constexpr size_t kMaxStationPath = 107 - (sizeof "/p/4194304.sock" - 1);

const char kHint[] = "; set W32_STATION or XDG_RUNTIME_DIR to a directory of your own";

// The station without W32_STATION or a runtime directory: in the user's
// state directory, which no other user can create or replace, unlike a
// name in /tmp. `chain` lists the directories above it, outermost first;
// `creatable` of them are made (mode 0700) when missing.
struct DefaultStation {
    std::string path;
    std::vector<std::string> chain;
    size_t creatable = 0;
    std::string problem; // why it cannot be had; path then only names it
};

// The home directory of the user's account. Looked up once per user: the
// station is asked for on every send, and the account database may be slow.
std::mutex g_homeMu;
bool g_homeKnown = false;
uid_t g_homeUid = 0;
std::string g_home;

// A forked child looks the home up again: another thread of the parent may
// have held the lock or been changing the text.
void forgetHomeInChild()
{
    reviveMutex(g_homeMu);
    new (&g_home) std::string();
    g_homeKnown = false;
}

const bool g_forkHook = (onForkChild(forgetHomeInChild), true);

std::string accountHome()
{
    std::lock_guard<std::mutex> lock(g_homeMu);
    uid_t uid = geteuid();
    if (g_homeKnown && g_homeUid == uid)
        return g_home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd *found = nullptr;
    g_home.clear();
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        g_home = found->pw_dir;
    g_homeKnown = true;
    g_homeUid = uid;
    return g_home;
}

std::string homeDirectory(std::string &problem)
{
    const char *home = getenv("HOME");
    if (home && *home) {
        if (*home != '/')
            problem = std::string("HOME \"") + home + "\" is not an absolute path";
        return home;
    }
    std::string fromAccount = accountHome();
    if (fromAccount.empty() || fromAccount[0] != '/')
        problem = "no home directory (HOME is not set)";
    return fromAccount;
}

DefaultStation defaultStation()
{
    DefaultStation d;
    const char *stateHome = getenv("XDG_STATE_HOME");
    if (stateHome && *stateHome == '/') {
        d.chain = {stateHome};
        d.creatable = 1;
    } else {
        std::string home = homeDirectory(d.problem);
        if (!d.problem.empty()) {
            d.path = "$HOME/.local/state/w32layer";
            d.problem += kHint;
            return d;
        }
        std::string below = home;
        while (!below.empty() && below.back() == '/')
            below.pop_back(); // "/" and "/home/u/" name the same places as "" and "/home/u"
        d.chain = {home, below + "/.local", below + "/.local/state"};
        d.creatable = 2;
    }
    d.path = d.chain.back() + "/w32layer";
    if (d.path.size() > kMaxStationPath)
        d.problem = d.path + ": too long for the station's socket paths (" +
                    std::to_string(d.path.size()) + " bytes, at most " +
                    std::to_string(kMaxStationPath) + ")" + kHint;
    return d;
}

// A directory above the station: it may be a link (a home often is), but
// what it leads to must be the user's (or root's) and closed to writes by
// others, or someone else could put their own station in its place.
bool verifyAncestor(const std::string &dir, std::string &why)
{
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        why = dir + ": " + strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = dir + ": not a directory";
        return false;
    }
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        why = dir + ": owned by another user";
        return false;
    }
    if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != getegid())) {
        why = dir + ": writable by other users";
        return false;
    }
    return true;
}

bool prepareDefaultChain(const DefaultStation &d, std::string &why)
{
    if (!d.problem.empty()) {
        why = d.problem;
        return false;
    }
    for (size_t i = 0; i < d.chain.size(); ++i) {
        const std::string &dir = d.chain[i];
        bool mayCreate = i + d.creatable >= d.chain.size();
        if (mayCreate && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            why = dir + ": " + strerror(errno) + kHint;
            return false;
        }
        if (!verifyAncestor(dir, why)) {
            why += kHint;
            return false;
        }
    }
    return true;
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
    return defaultStation().path;
}

bool prepareStation(const std::string &dir, std::string &why)
{
    DefaultStation d = defaultStation();
    if (dir == d.path && !prepareDefaultChain(d, why))
        return false;
    return makeDir(dir, why) && makeDir(dir + "/p", why) && makeDir(dir + "/w", why);
}

int openStationFile(const std::string &path, int flags)
{
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // Reads and writes of a regular file do not look at O_NONBLOCK; it is
    // cleared anyway so that nothing downstream sees EAGAIN.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool processAlive(const std::string &station, int pid, unsigned long long startTime)
{
    int fd = openStationFile(station + "/p/" + std::to_string(pid) + ".lock", O_RDONLY);
    if (fd < 0)
        return false;
    // The owner holds an exclusive lock for its lifetime.
    bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    if (!locked || startTime == 0)
        return locked;
    // Asked after the lock: a holder that started later than the entry's
    // process has its pid, and the entry's process is gone. Without /proc
    // (nothing to compare with) the lock alone decides, as for old entries.
    unsigned long long now = processStartTime(pid);
    return now == startTime || (now == 0 && access("/proc/self/stat", R_OK) != 0);
}

} // namespace w32u
