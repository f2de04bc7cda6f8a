// The station registry: handle allocation and one entry per window, so that
// any process can find a window's owner by the low 16 bits of its handle.
#include "registry.h"

#include "delivery.h"
#include "diag.h"
#include "fork_reset.h"
#include "identity.h"
#include "self_pid.h"
#include "station.h"
#include "thread_slots.h"
#include "transport.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace w32u {

namespace {

constexpr size_t kMaxEntry = 8192;

std::string entryPath(const std::string &station, uint32_t low)
{
    char name[8];
    snprintf(name, sizeof name, "%04x", low & kLow);
    return station + "/w/" + name;
}

char kindLetter(WindowKind k)
{
    return k == WindowKind::TopLevel ? 't' : k == WindowKind::MessageOnly ? 'm' : 'c';
}

// Entry layout: "W32W2 <pid> <start time> <handle hex> <kind> <class length>
// <name length>\n", then the class name and the window name, bytes as they
// are. The start time (see processStartTime) tells the owner from a later
// process with the same pid. Entries of the older layout "W32W1 <pid>
// <handle hex> ..." have none (start time 0) and are judged by the lock alone.
std::string formatEntry(const WindowEntry &e)
{
    char head[128];
    snprintf(head, sizeof head, "W32W2 %d %llu %08x %c %zu %zu\n", e.pid, e.startTime, e.handle,
             kindLetter(e.kind), e.className.size(), e.windowName.size());
    return head + e.className + e.windowName;
}

bool parseEntry(const std::string &text, WindowEntry &e)
{
    int pid = 0, used = 0;
    unsigned long long start = 0;
    unsigned handle = 0;
    char kind = 0;
    size_t classLen = 0, nameLen = 0;
    bool parsed = sscanf(text.c_str(), "W32W2 %d %llu %8x %c %zu %zu\n%n", &pid, &start, &handle,
                         &kind, &classLen, &nameLen, &used) == 6;
    if (!parsed) {
        start = 0;
        parsed = sscanf(text.c_str(), "W32W1 %d %8x %c %zu %zu\n%n", &pid, &handle, &kind,
                        &classLen, &nameLen, &used) == 5;
    }
    if (!parsed || used <= 0 || pid <= 0 || classLen > kMaxEntry || nameLen > kMaxEntry ||
        static_cast<size_t>(used) + classLen + nameLen != text.size())
        return false;
    e.pid = pid;
    e.startTime = start;
    e.handle = handle;
    e.kind = kind == 't'   ? WindowKind::TopLevel
             : kind == 'm' ? WindowKind::MessageOnly
                           : WindowKind::Child;
    e.className = text.substr(static_cast<size_t>(used), classLen);
    e.windowName = text.substr(static_cast<size_t>(used) + classLen, nameLen);
    return true;
}

bool readEntry(const std::string &station, uint32_t low, WindowEntry &e)
{
    // Entries are data: whatever else sits at the name is not read.
    int fd = openStationFile(entryPath(station, low), O_RDONLY);
    if (fd < 0)
        return false;
    std::string text(2 * kMaxEntry + 128, '\0');
    size_t got = 0;
    for (;;) {
        ssize_t n = read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
        if (got == text.size())
            break;
    }
    close(fd);
    text.resize(got);
    return parseEntry(text, e) && (e.handle & kLow) == (low & kLow);
}

bool writeEntry(const std::string &station, const WindowEntry &e)
{
    std::string path = entryPath(station, e.handle);
    std::string tmp = path + ".new" + std::to_string(selfPid());
    // Made anew: whatever a careless program left at the name goes first.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::string text = formatEntry(e);
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    // rename() makes the entry appear whole or not at all.
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Liveness of owners, asked once per process during one scan of the
// registry: a station full of one process's windows costs one lock probe,
// not one per entry.
class Liveness {
public:
    explicit Liveness(const std::string &station) : station_(station) {}
    bool alive(const WindowEntry &e)
    {
        auto key = std::make_pair(e.pid, e.startTime);
        auto it = known_.find(key);
        if (it == known_.end())
            it = known_.emplace(key, processAlive(station_, e.pid, e.startTime)).first;
        return it->second;
    }

private:
    const std::string &station_;
    std::map<std::pair<int, unsigned long long>, bool> known_;
};

// Whether an entry is one of this process's: the pid alone would also take
// in the entries of a dead process whose pid this one has since been given.
bool ownEntry(const WindowEntry &e)
{
    return e.pid == selfPid() && (e.startTime == 0 || e.startTime == selfStartTime());
}

// Whether a slot is taken by a live window of any process.
bool slotUsed(const std::string &station, uint32_t low, Liveness &owners)
{
    if (slotUsedHere(low))
        return true;
    WindowEntry e;
    if (!readEntry(station, low, e))
        return false;
    return !ownEntry(e) && owners.alive(e);
}

bool reservedLow(uint32_t low)
{
    return low == 0 || low == 0xFFFF || low == 0xFFFD;
}

// The cursor file holds "<last low> <generation>": allocation goes on after
// the last value handed out, and the generation (the high half of the
// handle) changes with every wrap, so freed values return late and with a
// different full handle.
struct Cursor {
    uint32_t low = 0;
    uint32_t generation = 0;
};

// tries = 1: only when nobody holds it now. The descriptor is registered
// with `held`, so that a child forked meanwhile closes its copy instead of
// keeping the lock from every other process for as long as it lives.
bool lockCursor(const std::string &station, int &fd, ForkSafeLock &held, int tries = 400)
{
    fd = openStationFile(station + "/cursor", O_RDWR | O_CREAT);
    if (fd < 0)
        return false;
    held.hold(fd);
    // Bounded: a process frozen while holding the lock must not freeze us.
    for (int i = 0; i < tries; ++i) {
        if (i > 0)
            usleep(5000);
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
    }
    held.release();
    close(fd);
    fd = -1;
    return false;
}

void unlockCursor(int fd, ForkSafeLock &held)
{
    held.release();
    close(fd);
}

// An entry seen to belong to a dead process; ino is the entry file's inode
// as the directory listed it (0: not known, the entry is read again).
struct DeadEntry {
    uint32_t handle;
    int pid;
    ino_t ino;
};

// Whether the entry file still holds what was seen: a slot is reused only
// under the cursor lock, by writing a new file in its place.
bool stillDead(const std::string &station, const DeadEntry &d)
{
    if (d.ino != 0) {
        struct stat st {};
        return stat(entryPath(station, d.handle).c_str(), &st) == 0 && st.st_ino == d.ino;
    }
    WindowEntry e;
    return readEntry(station, d.handle, e) && e.handle == d.handle && e.pid == d.pid;
}

// Removes entries of dead processes, so that scans do not read them again.
// Under the cursor lock, taken for a bounded batch at a time so that window
// creation elsewhere waits milliseconds, not the whole sweep. When another
// process holds the lock for long, the rest is left to a later lookup.
void sweepDead(const std::string &station, const std::vector<DeadEntry> &dead)
{
    constexpr size_t kBatch = 256;
    for (size_t at = 0; at < dead.size(); at += kBatch) {
        int fd;
        ForkSafeLock held;
        if (!lockCursor(station, fd, held, 20))
            return;
        for (size_t i = at; i < dead.size() && i < at + kBatch; ++i)
            if (stillDead(station, dead[i]))
                unlink(entryPath(station, dead[i].handle).c_str());
        unlockCursor(fd, held);
    }
}

// An entry being written ("<xxxx>.new<pid>") whose writer died before the
// rename: a writer holds its lock from before its first entry, so one that
// holds none is gone, and its file would stay forever.
void removeLeftoverTemporary(const std::string &station, const char *name, Liveness &owners)
{
    unsigned low = 0;
    int pid = 0, used = 0;
    if (sscanf(name, "%4x.new%d%n", &low, &pid, &used) != 2 || name[used] != '\0' || pid <= 0 ||
        pid == selfPid())
        return;
    WindowEntry writer;
    writer.pid = pid;
    if (!owners.alive(writer))
        unlink((station + "/w/" + name).c_str());
}

Cursor readCursor(int fd)
{
    char text[64] = "";
    Cursor c;
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    unsigned low = 0, gen = 0;
    if (n > 0 && sscanf(text, "%u %u", &low, &gen) == 2 && low <= 0xFFFF) {
        c.low = low;
        c.generation = gen;
    }
    return c;
}

// Fixed width, written in place: truncating first would make ext4 flush the
// file on close, costing milliseconds per window.
void writeCursor(int fd, const Cursor &c)
{
    char text[64];
    int n = snprintf(text, sizeof text, "%05u %010u\n", c.low, c.generation % 1000000000u);
    (void)!pwrite(fd, text, static_cast<size_t>(n), 0);
}

uint32_t fullHandle(uint32_t low, uint32_t generation)
{
    return (((generation % 0x7FFFu) + 1u) << 16) | low;
}

// Without a station the process still works on its own, with handles that
// are unique within it.
// Threads create windows at once: each value of the counter goes to one
// caller only (its low half the slot, the rest the generation), so two
// windows never get the same handle even before either is registered.
uint32_t publishLocally()
{
    static std::atomic<uint32_t> counter{0};
    for (int i = 0; i < 0x10000; ++i) {
        uint32_t next = counter.fetch_add(1, std::memory_order_relaxed) + 1;
        uint32_t low = next & kLow;
        if (!reservedLow(low) && !slotUsedHere(low))
            return fullHandle(low, next >> 16);
    }
    return 0;
}

} // namespace

uint32_t publishWindow(WindowKind kind, const std::string &className, const std::string &windowName,
                       const std::shared_ptr<ThreadQueue> &owner, DWORD &error)
{
    error = ERROR_NOT_ENOUGH_MEMORY;
    if (!ensureListening(owner)) {
        uint32_t handle = publishLocally();
        if (handle == 0)
            error = ERROR_NO_MORE_USER_HANDLES;
        return handle;
    }
    std::string station = activeStation();
    int fd;
    ForkSafeLock held;
    if (!lockCursor(station, fd, held)) {
        diagf("cannot lock the handle cursor of %s", station.c_str());
        return 0;
    }
    Cursor c = readCursor(fd);
    Liveness owners(station);
    uint32_t handle = 0;
    bool ioFailed = false;
    for (int i = 0; i < 0x10000 && handle == 0 && !ioFailed; ++i) {
        c.low = (c.low + 1) & kLow;
        if (c.low == 0)
            ++c.generation;
        if (reservedLow(c.low) || slotUsed(station, c.low, owners))
            continue;
        WindowEntry e;
        e.handle = fullHandle(c.low, c.generation);
        // In the process's table before any process can find the entry: a
        // post that finds the window finds it live.
        tableWindowPublished(e.handle, owner.get());
        e.pid = selfPid();
        e.startTime = selfStartTime();
        e.kind = kind;
        e.className = className.substr(0, kMaxEntry);
        e.windowName = windowName.substr(0, kMaxEntry);
        if (!writeEntry(station, e)) {
            tableWindowGone(e.handle);
            diagf("cannot write the window entry in %s: %s", station.c_str(), strerror(errno));
            ioFailed = true;
            break;
        }
        handle = e.handle;
    }
    writeCursor(fd, c);
    unlockCursor(fd, held);
    if (handle == 0 && !ioFailed)
        error = ERROR_NO_MORE_USER_HANDLES;
    return handle;
}

void unpublishWindow(uint32_t handle)
{
    // Posts to the window fail from here on, whatever a poster remembers.
    tableWindowGone(handle);
    std::string station = activeStation();
    WindowEntry e;
    if (!station.empty() && readEntry(station, handle, e) && e.handle == handle && ownEntry(e))
        unlink(entryPath(station, handle).c_str());
}

bool lookupRemote(uint32_t handle, WindowEntry &out)
{
    std::string station = activeStation();
    if (station.empty() || reservedLow(handle & kLow))
        return false;
    WindowEntry e;
    if (!readEntry(station, handle, e) || ownEntry(e))
        return false;
    if (!isShortHandle(handle) && e.handle != handle)
        return false;
    if (e.pid == selfPid() || !processAlive(station, e.pid, e.startTime)) {
        sweepDead(station, {DeadEntry{e.handle, e.pid, 0}});
        return false;
    }
    out = e;
    return true;
}

namespace {

std::vector<WindowEntry> listOfKind(WindowKind kind)
{
    std::vector<WindowEntry> out = ownWindows(kind);
    for (WindowEntry &e : out)
        e.pid = selfPid();
    std::string station = activeStation();
    if (station.empty())
        return out;
    DIR *d = opendir((station + "/w").c_str());
    if (!d)
        return out;
    Liveness owners(station);
    std::vector<DeadEntry> dead;
    while (dirent *ent = readdir(d)) {
        unsigned low = 0;
        char extra = 0;
        if (strlen(ent->d_name) != 4 || sscanf(ent->d_name, "%4x%c", &low, &extra) != 1) {
            removeLeftoverTemporary(station, ent->d_name, owners);
            continue;
        }
        WindowEntry e;
        if (!readEntry(station, low, e) || ownEntry(e))
            continue;
        if (e.pid == selfPid() || !owners.alive(e))
            dead.push_back(DeadEntry{e.handle, e.pid, ent->d_ino});
        else if (e.kind == kind)
            out.push_back(e);
    }
    closedir(d);
    sweepDead(station, dead);
    return out;
}

} // namespace

std::vector<WindowEntry> listTopLevel()
{
    return listOfKind(WindowKind::TopLevel);
}

std::vector<WindowEntry> listMessageOnly()
{
    return listOfKind(WindowKind::MessageOnly);
}

std::vector<WindowEntry> listChildren()
{
    return listOfKind(WindowKind::Child);
}

} // namespace w32u
