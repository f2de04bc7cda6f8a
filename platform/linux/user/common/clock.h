// The layer's clocks: every deadline, stamp and MSG.time is on the
// monotonic clock, which all processes of the machine share.
#pragma once

#include <windows.h>

namespace w32u {

// Milliseconds on the monotonic clock.
long long nowMs();

// Milliseconds since boot cut to 32 bits, for MSG.time.
DWORD tickCount();

} // namespace w32u
