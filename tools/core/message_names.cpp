/*
 * Turns a window message number into a readable name for logs. The names come from a fixed table
 * of the protocol's messages, BRIDGE_REPLY and WM_COPYDATA. If two entries share a number, the
 * first one wins. A number that is not in the table is written in hex with at least four digits,
 * so 0x12 gives "message 0x0012".
 */
#include "standin/message_names.h"

#include <windows.h>

#include "kxInfodriverProtocol.h"
#include "vornwm32.h"

#include <cstdio>

namespace standin {

std::string messageName(unsigned int msg)
{
    // A static table is built only once and is searched in order.
    static const struct {
        unsigned int msg;
        const char *name;
    } names[] = {
        {IFD_REGISTER_COPYDATA, "IFD_REGISTER_COPYDATA"},
        {IFD_REGISTER_LIBRARY, "IFD_REGISTER_LIBRARY"},
        {IFD_QUERY_MAX_DEVICES, "IFD_QUERY_MAX_DEVICES"},
        {IFD_QUERY_MAX_SLOTS, "IFD_QUERY_MAX_SLOTS"},
        {IFD_QUERY_LIMIT_C052, "IFD_QUERY_LIMIT_C052"},
        {IFD_QUERY_LIMIT_C05B, "IFD_QUERY_LIMIT_C05B"},
        {IFD_QUERY_STATUS, "IFD_QUERY_STATUS"},
        {IFD_UNREGISTER, "IFD_UNREGISTER"},
        {IFD_WRITE_SLOT, "IFD_WRITE_SLOT"},
        {IFD_SLOT_NOTIFY, "IFD_SLOT_NOTIFY"},
        {IFD_TEXT_MESSAGE, "IFD_TEXT_MESSAGE"},
        {IFD_DRIVER_CLOSING, "IFD_DRIVER_CLOSING"},
        {IFD_ASK_FLAG_CLEAR, "IFD_ASK_FLAG_CLEAR"},
        {IFD_ASK_FLAG_SET, "IFD_ASK_FLAG_SET"},
        {IFD_ENTER_STATE_2, "IFD_ENTER_STATE_2"},
        {IFD_ENTER_STATE_1, "IFD_ENTER_STATE_1"},
        {IFD_SET_DRIVER_WINDOW, "IFD_SET_DRIVER_WINDOW"},
        {IFD_LIBRARY_MESSAGE, "IFD_LIBRARY_MESSAGE"},
        {IFD_DRAIN_QUEUE, "IFD_DRAIN_QUEUE"},
        {BRIDGE_REPLY, "BRIDGE_REPLY"},
        {WM_COPYDATA, "WM_COPYDATA"},
    };
    for (const auto &n : names) {
        if (n.msg == msg)
            return n.name;
    }
    // 32 bytes hold "message 0x" plus the eight hex digits of the largest unsigned int and the
    // terminating NUL.
    char text[32];
    std::snprintf(text, sizeof text, "message 0x%04x", msg);
    return text;
}

} // namespace standin
