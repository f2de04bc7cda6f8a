// Reading the station's window directory: one window by its handle, or
// every window of a kind, sweeping what dead processes left on the way.
#include "registry.h"

#include "delivery.h"
#include "directory_entry.h"
#include "identity.h"
#include "liveness.h"
#include "self_pid.h"
#include "station.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>

namespace w32u {

bool lookupRemote(uint32_t handle, WindowEntry &out)
{
    std::string station = activeStation();
    if (station.empty() || isReservedSlot(handle & kLow))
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
