// The station: a per-user directory through which the processes of one user
// find each other's windows. Layout:
//   p/<pid>.lock  held (flock) by a process for its lifetime; its status page
//   p/<pid>.sock  the process's listening socket
//   w/<xxxx>      one entry per window, named by the low 16 bits of its handle
//   cursor        where handle allocation goes on (under flock)
#pragma once

#include <string>

namespace w32u {

// The station directory the environment asks for: W32_STATION, else
// $XDG_RUNTIME_DIR/w32layer when that is the user's own 0700 directory, else
// $XDG_STATE_HOME/w32layer (an absolute XDG_STATE_HOME only), else
// $HOME/.local/state/w32layer: places no other user can create first.
std::string stationPathFromEnvironment();

// Creates the directory and its subdirectories where missing and verifies
// them (a directory, not a symlink, owned by this user, no access for
// others). For the state-directory default, also the directories above it
// that are the user's to make (0700), and checks that no other user can
// write there and that the socket paths fit. False with the reason in `why`
// otherwise.
bool prepareStation(const std::string &dir, std::string &why);

// Whether the process that holds p/<pid>.lock is alive and is the one that
// started at `startTime` (see processStartTime): a dead process whose pid
// another process has taken since is dead. startTime 0 (an entry written by
// an older version, which did not record it) is judged by the lock alone.
// Never blocks: a lock path that is not a regular file counts as no lock.
bool processAlive(const std::string &station, int pid, unsigned long long startTime);

// Opens a station file for reading (or, with O_RDWR in `flags`, for
// writing too) without blocking and without following a link: a FIFO,
// device, socket or directory that a careless program left in the station
// is closed again at once. -1 (errno set) for anything but a regular file.
int openStationFile(const std::string &path, int flags);

} // namespace w32u
