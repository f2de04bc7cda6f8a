// Reading the station's window directory: one window by its handle, or
// every window of a kind, sweeping what dead processes left on the way.
#include "registry.h"

#include "directory_entry.h"
#include "directory_scan.h"
#include "membership.h"
#include "liveness.h"
#include "self_pid.h"
#include "station.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <utility>

namespace w32u {

// Succeeds only for a window another live process owns: a reserved slot, an unreadable entry or
// one that ownEntry claims is refused.
bool lookupRemote(uint32_t handle, WindowEntry &out)
{
    std::string station = activeStation();
    if (station.empty() || isReservedSlot(handle & kLow))
        return false;
    WindowEntry e;
    if (!readEntry(station, handle, e) || ownEntry(e))
        return false;
    // Unless the handle is short, the entry found must carry exactly this handle, so a full handle
    // whose slot now holds another window is refused.
    if (!isShortHandle(handle) && e.handle != handle)
        return false;
    // An entry naming this pid that ownEntry did not claim, or whose owner is not alive by pid and
    // start time, is swept; its inode is 0, as no directory read gave one.
    if (e.pid == selfPid() || !processAlive(station, e.pid, e.startTime)) {
        sweepDead(station, {DeadEntry{e.handle, e.pid, 0}});
        return false;
    }
    out = e;
    return true;
}

std::vector<WindowEntry> scanDirectory(bool withOwn)
{
    std::vector<WindowEntry> out;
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
        // Only names of exactly four hex digits are entries: "00a1" scans one field; "00g1" also
        // fills extra and counts 2, so it goes to removeLeftoverTemporary.
        if (strlen(ent->d_name) != 4 || sscanf(ent->d_name, "%4x%c", &low, &extra) != 1) {
            removeLeftoverTemporary(station, ent->d_name, owners);
            continue;
        }
        WindowEntry e;
        if (!readEntry(station, low, e))
            continue;
        if (ownEntry(e)) {
            if (withOwn)
                out.push_back(e);
        } else if (e.pid == selfPid() || !owners.alive(e)) {
            // Dead entries are gathered with their inode and swept in one call once the directory
            // is closed.
            dead.push_back(DeadEntry{e.handle, e.pid, ent->d_ino});
        } else {
            out.push_back(e);
        }
    }
    closedir(d);
    sweepDead(station, dead);
    return out;
}

// Leaves out this process's own windows, then keeps only those of the given kind, moving them out
// of the scan's list.
std::vector<WindowEntry> listStation(WindowKind kind)
{
    std::vector<WindowEntry> all = scanDirectory(false);
    std::vector<WindowEntry> out;
    for (WindowEntry &e : all)
        if (e.kind == kind)
            out.push_back(std::move(e));
    return out;
}

} // namespace w32u
