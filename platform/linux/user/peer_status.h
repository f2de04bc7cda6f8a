// Other processes' status pages, read without asking the process. Whether
// a peer appears hung (peerHung) is part of transport.h.
#pragma once

namespace w32u {

// Whether another process's receiving thread has no room left for a posted
// message (its queue is at the quota). Never blocks; false for a process
// that is dead or has no page.
bool peerQueueFull(int pid);

} // namespace w32u
