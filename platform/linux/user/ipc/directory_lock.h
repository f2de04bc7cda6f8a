// The station directory's one lock, the cursor file: whoever changes which
// slot an entry holds (allocation, sweeping the dead) holds it, with a
// bound, so that a process frozen while holding it freezes nobody else.
// The file also keeps where allocation goes on.
#pragma once

#include "fork_reset.h"

#include <stdint.h>
#include <string>

namespace w32u {

// "<last low> <generation>": allocation goes on after the last value handed
// out, and the generation (the high half of the handle) changes with every
// wrap, so freed values return late and with a different full handle.
struct Cursor {
    uint32_t low = 0;
    uint32_t generation = 0;
};

// Takes the lock, trying `tries` times 5 ms apart (1: only when nobody
// holds it now). The descriptor is registered with `held`, so that a child
// forked meanwhile closes its copy instead of keeping the lock from every
// other process for as long as it lives. False (fd -1) when not taken.
bool lockCursor(const std::string &station, int &fd, ForkSafeLock &held, int tries = 400);
void unlockCursor(int fd, ForkSafeLock &held);

// The cursor as the locked file holds it; a value that does not parse
// starts again from 0.
Cursor readCursor(int fd);
void writeCursor(int fd, const Cursor &c);

} // namespace w32u
