// Which incoming connections a process keeps: a cap derived from the
// descriptor limit, half of it for connections still in their handshake,
// and the connection to give up when a new one would pass the cap.
#pragma once

#include "connection.h"

#include <map>
#include <memory>

namespace w32u {

using ConnMap = std::map<int, std::shared_ptr<Conn>>;

// At most this many incoming connections: half the descriptor limit, so that
// connections never take the descriptors the process needs for anything else.
size_t connectionLimit();

// How many connections have not sent their Hello yet.
size_t inHandshake(const ConnMap &conns);

// The connection to give up for a new one: the oldest still in its
// handshake, else (when idleToo) the one idle the longest; null when none
// may go (all are busy).
std::shared_ptr<Conn> sheddable(const ConnMap &conns, bool idleToo);

// One line for the first connection shed and then for each tenth power, so
// that a flood of connections does not flood the debugger output too.
void noteShed(const char *what, size_t limit);

} // namespace w32u
