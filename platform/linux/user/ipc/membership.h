// This process as the station sees it: its lock (liveness and status page)
// and its listening socket, served by one receiving thread.
#pragma once

#include "transport.h"

#include <string>

namespace w32u {

// The station in use ("" when none is usable). While the process has no
// windows it follows the environment, so a test may switch stations.
std::string activeStation();

// Makes the process reachable on first use, with the thread of `receiver`
// (the caller's) as the receiving thread. False (one diagnostic) when the
// station is unusable.
bool ensureListening(const ReceivingQueue &receiver);

} // namespace w32u
