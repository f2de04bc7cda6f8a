/*
 * Looks up the protocol's name table first, then two messages outside it, and falls back to the
 * number in hex.
 */
#include "standin/message_names.h"

#include <windows.h>

#include "kxInfodriverProtocolNames.h"
#include "vornwm32.h"

#include <cstdio>

namespace standin {

std::string messageName(unsigned int msg)
{
    for (const IfdMessageName &n : kIfdMessageNames) {
        if (n.msg == msg)
            return n.name;
    }
    if (msg == BRIDGE_REPLY)
        return "BRIDGE_REPLY";
    if (msg == WM_COPYDATA)
        return "WM_COPYDATA";
    char text[32];
    std::snprintf(text, sizeof text, "message 0x%04x", msg);
    return text;
}

} // namespace standin
