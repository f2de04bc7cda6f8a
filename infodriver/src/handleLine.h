// The line that connect writes to the debugger output after asking
// dravlet32 for the driver window.
#pragma once

#include <windows.h>

#include <string>

namespace infodriver_internal {

// "kxInfodriver: Handle for Infodriver <device> is 0x<handle>", no line
// feed. The handle is shown as its low 32 bits in lower-case hexadecimal
// without leading zeros (0x0 for null), the same on 32- and 64-bit builds.
std::string handleLine(int device, HWND handle);

} // namespace infodriver_internal
