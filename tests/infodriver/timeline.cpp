#include "timeline.h"

#include <cstdint>
#include <cstdio>

#include "kxInfodriverProtocol.h"

namespace itest {

std::string messageName(UINT msg)
{
    struct Name {
        UINT msg;
        const char *name;
    };
    static const Name names[] = {
        {IFD_REGISTER_COPYDATA, "IFD_REGISTER_COPYDATA"},
        {IFD_REGISTER_LIBRARY, "IFD_REGISTER_LIBRARY"},
        {IFD_QUERY_MAX_DEVICES, "IFD_QUERY_MAX_DEVICES"},
        {IFD_QUERY_MAX_SLOTS, "IFD_QUERY_MAX_SLOTS"},
        {IFD_QUERY_LIMIT_C052, "IFD_QUERY_LIMIT_C052"},
        {IFD_QUERY_LIMIT_C05B, "IFD_QUERY_LIMIT_C05B"},
        {IFD_QUERY_STATUS, "IFD_QUERY_STATUS"},
        {IFD_UNREGISTER, "IFD_UNREGISTER"},
        {IFD_WRITE_SLOT, "IFD_WRITE_SLOT"},
        {WM_COPYDATA, "WM_COPYDATA"},
    };
    for (const Name &name : names)
        if (name.msg == msg)
            return name.name;
    return hex(msg);
}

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
