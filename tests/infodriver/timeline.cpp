#include "timeline.h"

#include <cstdint>
#include <cstdio>

#include "standin/message_names.h"

namespace itest {

std::string messageName(UINT msg)
{
    return standin::messageName(msg);
}

std::string hex(unsigned long long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", value);
    return text;
}

WPARAM low16(HWND window)
{
    return reinterpret_cast<uintptr_t>(window) & 0xFFFF;
}

} // namespace itest
