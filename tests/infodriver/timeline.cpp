/*
 * Turns each message a fake driver receives into one text entry of the Timeline, using the helpers
 * below for message names, hexadecimal numbers and 16-bit window handles.
 */
#include "timeline.h"

#include <cstdint>
#include <cstdio>

#include "standin/message_names.h"

namespace infodriver_test {

za_test::FakeDriver::Observer Timeline::driverLog()
{
    return [this](int device, const za_test::FakeDriver::Received &message) {
        std::string entry = "driver" + std::to_string(device) + " <- " + messageName(message.msg) +
                            "(" + hex(message.wParam) + ", ";
        // A direct message shows lParam as a number; any other carrier shows the text it brought
        // and names the carrier.
        if (message.carrier == "direct")
            add(entry + std::to_string(message.lParam) + ")");
        else
            add(entry + "\"" + message.text + "\") via " + message.carrier);
    };
}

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

} // namespace infodriver_test
