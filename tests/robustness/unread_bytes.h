// What a stopped process cannot tell itself: how much has arrived for it.
#pragma once

#include <sys/types.h>

namespace robustness_test {

// Bytes waiting unread in the receive queues of the Unix sockets that the
// process pid holds (from the kernel's socket diagnostics), or -1 when they
// cannot be read. Evidence that a message has reached a process, where the
// process is stopped and cannot answer.
long unreadSocketBytes(pid_t pid);

// Bytes written and not yet taken in the request rings of the send channels
// that process pid receives on (read through /proc/<pid>/mem), 0 when it has
// none, -1 when they cannot be read. Frames between processes of this
// version travel there instead of the socket.
long unreadChannelBytes(pid_t pid);

} // namespace robustness_test
