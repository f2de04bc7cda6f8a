// This process's id, as every part of the layer names it to others, and the
// start time that tells a process from a later one with the same id.
#pragma once

namespace w32u {

// Without a system call. Refreshed in the child of a fork() (through the
// layer's fork resets), so a forked child never takes itself for its parent.
int selfPid();

// When process `pid` started, in clock ticks after boot (field 22 of
// /proc/<pid>/stat): with the pid, it names one process for good, since a
// later process that takes the same pid starts later. 0 when the process
// does not exist or its stat cannot be read.
unsigned long long processStartTime(int pid);

// This process's start time, read once per process (a forked child reads
// its own).
unsigned long long selfStartTime();

} // namespace w32u
