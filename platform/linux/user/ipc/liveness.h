// Whether the owner of a directory entry still lives, and the removal of
// what dead processes left in the directory, so that scans do not read it
// again.
#pragma once

#include "registry.h"

#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace w32u {

// Liveness of owners, asked once per process during one scan of the
// directory: a station full of one process's windows costs one lock probe,
// not one per entry.
class Liveness {
public:
    explicit Liveness(const std::string &station) : station_(station) {}
    bool alive(const WindowEntry &e);

private:
    const std::string &station_;
    std::map<std::pair<int, unsigned long long>, bool> known_;
};

// An entry seen to belong to a dead process; ino is the entry file's inode
// as the directory listed it (0: not known, the entry is read again).
struct DeadEntry {
    uint32_t handle;
    int pid;
    ino_t ino;
};

// Removes the entries, each only if its file still holds what was seen.
// Under the directory's lock, taken for a bounded batch at a time so that
// window creation elsewhere waits milliseconds, not the whole sweep; when
// another process holds the lock for long, the rest is left to a later
// scan.
void sweepDead(const std::string &station, const std::vector<DeadEntry> &dead);

// Removes `name` from w/ when it is an entry being written
// ("<xxxx>.new<pid>") whose writer has died before the rename.
void removeLeftoverTemporary(const std::string &station, const char *name, Liveness &owners);

} // namespace w32u
