#include "handleLine.h"

#include <cstdint>
#include <cstdio>

namespace infodriver_internal {

std::string handleLine(int device, HWND handle)
{
    // Window handles are 32-bit values on every platform we run on; printing
    // the pointer itself with %x would be undefined on 64-bit builds.
    const unsigned int value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
    char line[256];
    std::snprintf(line, sizeof line, "kxInfodriver: Handle for Infodriver %d is 0x%x", device, value);
    return line;
}

} // namespace infodriver_internal
