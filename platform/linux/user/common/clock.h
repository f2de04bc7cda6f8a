// The layer's clocks: every deadline, stamp and MSG.time is on the
// monotonic clock, which all processes of the machine share.
#pragma once

#include <windows.h>

#include <stdint.h>

namespace w32u {

// Milliseconds on the monotonic clock.
long long nowMs();

// Nanoseconds on the monotonic clock: the order in which posts were made.
uint64_t nowNs();

// Milliseconds since boot cut to 32 bits, for MSG.time.
DWORD tickCount();

} // namespace w32u
