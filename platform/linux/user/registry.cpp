// The station registry: handle allocation and one entry per window, so that
// any process can find a window's owner by the low 16 bits of its handle.
#include "diag.h"
#include "identity.h"
#include "internal.h"
#include "station.h"
#include "windows_impl.h"

#include <algorithm>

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

// Entry layout: "W32W1 <pid> <handle hex> <kind> <class length> <name length>\n",
// then the class name and the window name, bytes as they are.
std::string formatEntry(const WindowEntry &e)
{
    char head[96];
    snprintf(head, sizeof head, "W32W1 %d %08x %c %zu %zu\n", e.pid, e.handle, kindLetter(e.kind),
             e.className.size(), e.windowName.size());
    return head + e.className + e.windowName;
}

bool parseEntry(const std::string &text, WindowEntry &e)
{
    int pid = 0, used = 0;
    unsigned handle = 0;
    char kind = 0;
    size_t classLen = 0, nameLen = 0;
    if (sscanf(text.c_str(), "W32W1 %d %8x %c %zu %zu\n%n", &pid, &handle, &kind, &classLen,
               &nameLen, &used) != 5 ||
        used <= 0 || pid <= 0 || classLen > kMaxEntry || nameLen > kMaxEntry ||
        static_cast<size_t>(used) + classLen + nameLen != text.size())
        return false;
    e.pid = pid;
    e.handle = handle;
    e.kind = kind == 't' ? WindowKind::TopLevel : kind == 'm' ? WindowKind::MessageOnly : WindowKind::Child;
    e.className = text.substr(static_cast<size_t>(used), classLen);
    e.windowName = text.substr(static_cast<size_t>(used) + classLen, nameLen);
    return true;
}

bool readEntry(const std::string &station, uint32_t low, WindowEntry &e)
{
    int fd = open(entryPath(station, low).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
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

bool localSlotUsed(uint32_t low)
{
    std::lock_guard<std::mutex> lock(layer().mu);
    return layer().windows.count(low) != 0;
}

// Whether a slot is taken by a live window of any process.
bool slotUsed(const std::string &station, uint32_t low)
{
    if (localSlotUsed(low))
        return true;
    WindowEntry e;
    if (!readEntry(station, low, e))
        return false;
    return e.pid != selfPid() && processAlive(station, e.pid);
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

bool lockCursor(const std::string &station, int &fd)
{
    fd = open((station + "/cursor").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Bounded: a process frozen while holding the lock must not freeze us.
    for (int i = 0; i < 400; ++i) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        usleep(5000);
    }
    close(fd);
    fd = -1;
    return false;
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
uint32_t publishLocally()
{
    static uint32_t cursor = 0;
    static uint32_t generation = 0;
    for (int i = 0; i < 0x10000; ++i) {
        cursor = (cursor + 1) & kLow;
        if (cursor == 0)
            ++generation;
        if (!reservedLow(cursor) && !localSlotUsed(cursor))
            return fullHandle(cursor, generation);
    }
    return 0;
}

} // namespace

uint32_t publishWindow(const Window &w)
{
    if (!ensureListening())
        return publishLocally();
    std::string station = activeStation();
    int fd;
    if (!lockCursor(station, fd)) {
        diagf("cannot lock the handle cursor of %s", station.c_str());
        return 0;
    }
    Cursor c = readCursor(fd);
    uint32_t handle = 0;
    for (int i = 0; i < 0x10000 && handle == 0; ++i) {
        c.low = (c.low + 1) & kLow;
        if (c.low == 0)
            ++c.generation;
        if (reservedLow(c.low) || slotUsed(station, c.low))
            continue;
        WindowEntry e;
        e.handle = fullHandle(c.low, c.generation);
        e.pid = selfPid();
        e.kind = w.kind;
        e.className = w.cls->name.substr(0, kMaxEntry);
        e.windowName = w.name.substr(0, kMaxEntry);
        if (!writeEntry(station, e)) {
            diagf("cannot write the window entry in %s: %s", station.c_str(), strerror(errno));
            break;
        }
        handle = e.handle;
    }
    writeCursor(fd, c);
    close(fd);
    return handle;
}

void unpublishWindow(uint32_t handle)
{
    std::string station = activeStation();
    WindowEntry e;
    if (!station.empty() && readEntry(station, handle, e) && e.handle == handle && e.pid == selfPid())
        unlink(entryPath(station, handle).c_str());
}

bool lookupRemote(uint32_t handle, WindowEntry &out)
{
    std::string station = activeStation();
    if (station.empty() || reservedLow(handle & kLow))
        return false;
    WindowEntry e;
    if (!readEntry(station, handle, e) || e.pid == selfPid())
        return false;
    if (!isShortHandle(handle) && e.handle != handle)
        return false;
    if (!processAlive(station, e.pid))
        return false;
    out = e;
    return true;
}

std::vector<WindowEntry> listTopLevel()
{
    std::vector<WindowEntry> out;
    {
        std::lock_guard<std::mutex> lock(layer().mu);
        for (auto &e : layer().windows)
            if (e.second->kind == WindowKind::TopLevel && !e.second->destroying)
                out.push_back(WindowEntry{e.second->handle, selfPid(), WindowKind::TopLevel,
                                          e.second->cls->name, e.second->name});
    }
    std::string station = activeStation();
    if (station.empty())
        return out;
    DIR *d = opendir((station + "/w").c_str());
    if (!d)
        return out;
    std::vector<int> alive, dead;
    while (dirent *ent = readdir(d)) {
        unsigned low = 0;
        char extra = 0;
        if (strlen(ent->d_name) != 4 || sscanf(ent->d_name, "%4x%c", &low, &extra) != 1)
            continue;
        WindowEntry e;
        if (!readEntry(station, low, e) || e.kind != WindowKind::TopLevel || e.pid == selfPid())
            continue;
        bool isAlive;
        if (std::find(alive.begin(), alive.end(), e.pid) != alive.end())
            isAlive = true;
        else if (std::find(dead.begin(), dead.end(), e.pid) != dead.end())
            isAlive = false;
        else {
            isAlive = processAlive(station, e.pid);
            (isAlive ? alive : dead).push_back(e.pid);
        }
        if (isAlive)
            out.push_back(e);
    }
    closedir(d);
    return out;
}

} // namespace w32u
