#include "timeline.h"

#include <cstdint>
#include <cstdio>

#include "standin/message_names.h"

namespace itest {

std::string messageName(UINT msg) { return standin::messageName(msg); }

std::string hex(unsigned long long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", value);
    return text;
}

WPARAM low16(HWND window) { return reinterpret_cast<uintptr_t>(window) & 0xFFFF; }

bool dispatchOne()
{
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        return false;
    DispatchMessageA(&msg);
    return true;
}

int dispatchAll()
{
    int count = 0;
    while (dispatchOne())
        ++count;
    return count;
}

} // namespace itest
