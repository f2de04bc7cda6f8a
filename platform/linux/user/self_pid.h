// This process's id, as every part of the layer names it to others.
#pragma once

namespace w32u {

// Without a system call. Refreshed in the child of a fork() (through
// pthread_atfork), so a forked child never takes itself for its parent.
int selfPid();

} // namespace w32u
