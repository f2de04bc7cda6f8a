#include "directory_entry.h"

#include "self_pid.h"
#include "station.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace w32u {

namespace {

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
    if (!parsed || used <= 0 || pid <= 0 || classLen > kMaxEntryName || nameLen > kMaxEntryName ||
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

} // namespace

std::string entryPath(const std::string &station, uint32_t low)
{
    char name[8];
    snprintf(name, sizeof name, "%04x", low & kLow);
    return station + "/w/" + name;
}

bool readEntry(const std::string &station, uint32_t low, WindowEntry &e)
{
    // Entries are data: whatever else sits at the name is not read.
    int fd = openStationFile(entryPath(station, low), O_RDONLY);
    if (fd < 0)
        return false;
    std::string text(2 * kMaxEntryName + 128, '\0');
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

bool ownEntry(const WindowEntry &e)
{
    return e.pid == selfPid() && (e.startTime == 0 || e.startTime == selfStartTime());
}

} // namespace w32u
