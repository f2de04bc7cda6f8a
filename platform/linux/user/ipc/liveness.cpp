#include "liveness.h"

#include "directory_entry.h"
#include "directory_lock.h"
#include "self_pid.h"
#include "station.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace w32u {

namespace {

// Whether the entry file still holds what was seen: a slot is reused only
// under the directory's lock, by writing a new file in its place.
bool stillDead(const std::string &station, const DeadEntry &d)
{
    if (d.ino != 0) {
        struct stat st {};
        return stat(entryPath(station, d.handle).c_str(), &st) == 0 && st.st_ino == d.ino;
    }
    WindowEntry e;
    return readEntry(station, d.handle, e) && e.handle == d.handle && e.pid == d.pid;
}

} // namespace

bool Liveness::alive(const WindowEntry &e)
{
    auto key = std::make_pair(e.pid, e.startTime);
    auto it = known_.find(key);
    if (it == known_.end())
        it = known_.emplace(key, processAlive(station_, e.pid, e.startTime)).first;
    return it->second;
}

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

// A writer holds its process's lock from before its first entry, so one
// that holds none is gone, and its file would stay forever.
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

} // namespace w32u
