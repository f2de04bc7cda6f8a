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

// Whether the process holding p/<pid>.lock is alive.
bool processAlive(const std::string &station, int pid);

} // namespace w32u
