// Other processes' status, read from their pages without asking them. Whether
// a peer appears hung (peerHung) is part of transport.h.
#pragma once

#include <string>

namespace w32u {

// Whether another process is running a window procedure on its receiving
// thread and is not stopped: it takes new connections once the procedure
// returns, however long that takes. Never blocks.
bool peerServesLater(int pid);

} // namespace w32u
