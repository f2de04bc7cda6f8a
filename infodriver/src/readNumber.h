// Numbers in text messages, read as the C library's atoi reads them.
#pragma once

namespace infodriver_internal {

// Leading white space, an optional sign, decimal digits up to the first other
// character; no digits give 0. Unlike atoi, a value outside the int range
// saturates to INT_MIN or INT_MAX instead of being undefined. Null gives 0.
int readNumber(const char *text);

} // namespace infodriver_internal
