/*
 * Maps window message numbers to names and back. Lookups go first to the local table of system
 * messages, then to the infodriver protocol's table. Names match without regard to case. A number
 * with no name is shown relative to WM_USER or WM_APP when it lies strictly between one of those
 * bases and the next range, and as bare hex otherwise.
 */
#include "spy/message_names.h"

#include "spy/parse_number.h"

#include "kxInfodriverProtocolNames.h"

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

namespace spy {

namespace {

struct Name {
    uint32_t msg;
    const char *name;
};

// The system's numbers that a station carries or a person may type; the
// infodriver protocol's come from its own table. The bridge's reply marker
// lives in dwData, not here.
const Name kNames[] = {
    {0x0000, "WM_NULL"},
    {0x0001, "WM_CREATE"},
    {0x0002, "WM_DESTROY"},
    {0x0003, "WM_MOVE"},
    {0x0005, "WM_SIZE"},
    {0x0006, "WM_ACTIVATE"},
    {0x0007, "WM_SETFOCUS"},
    {0x0008, "WM_KILLFOCUS"},
    {0x000A, "WM_ENABLE"},
    {0x000B, "WM_SETREDRAW"},
    {0x000C, "WM_SETTEXT"},
    {0x000D, "WM_GETTEXT"},
    {0x000E, "WM_GETTEXTLENGTH"},
    {0x000F, "WM_PAINT"},
    {0x0010, "WM_CLOSE"},
    {0x0011, "WM_QUERYENDSESSION"},
    {0x0012, "WM_QUIT"},
    {0x0014, "WM_ERASEBKGND"},
    {0x0016, "WM_ENDSESSION"},
    {0x0018, "WM_SHOWWINDOW"},
    {0x001A, "WM_SETTINGCHANGE"},
    {0x001C, "WM_ACTIVATEAPP"},
    {0x001E, "WM_TIMECHANGE"},
    {0x0020, "WM_SETCURSOR"},
    {0x0024, "WM_GETMINMAXINFO"},
    {0x0046, "WM_WINDOWPOSCHANGING"},
    {0x0047, "WM_WINDOWPOSCHANGED"},
    {0x004A, "WM_COPYDATA"},
    {0x004E, "WM_NOTIFY"},
    {0x007C, "WM_STYLECHANGING"},
    {0x007D, "WM_STYLECHANGED"},
    {0x007F, "WM_GETICON"},
    {0x0080, "WM_SETICON"},
    {0x0081, "WM_NCCREATE"},
    {0x0082, "WM_NCDESTROY"},
    {0x0083, "WM_NCCALCSIZE"},
    {0x0084, "WM_NCHITTEST"},
    {0x0085, "WM_NCPAINT"},
    {0x0086, "WM_NCACTIVATE"},
    {0x0100, "WM_KEYDOWN"},
    {0x0101, "WM_KEYUP"},
    {0x0102, "WM_CHAR"},
    {0x0104, "WM_SYSKEYDOWN"},
    {0x0105, "WM_SYSKEYUP"},
    {0x0110, "WM_INITDIALOG"},
    {0x0111, "WM_COMMAND"},
    {0x0112, "WM_SYSCOMMAND"},
    {0x0113, "WM_TIMER"},
    {0x0200, "WM_MOUSEMOVE"},
    {0x0201, "WM_LBUTTONDOWN"},
    {0x0202, "WM_LBUTTONUP"},
    {0x0204, "WM_RBUTTONDOWN"},
    {0x0205, "WM_RBUTTONUP"},
    {0x020A, "WM_MOUSEWHEEL"},
    {0x0218, "WM_POWERBROADCAST"},
    {0x0219, "WM_DEVICECHANGE"},
    {0x0400, "WM_USER"},
    {0x8000, "WM_APP"},
};

// Both tables pair a number with its name.
template <typename Table> bool numberOf(const Table &table, const std::string &text, uint32_t &out)
{
    // Linear search; if a name appears twice, the first entry wins.
    for (const auto &n : table) {
        if (strcasecmp(n.name, text.c_str()) == 0) {
            out = n.msg;
            return true;
        }
    }
    return false;
}

// At least four hex digits, zero-padded: 0x12 gives "0x0012", 0x1c123 gives "0x1c123".
std::string hex(uint32_t v)
{
    char text[16];
    snprintf(text, sizeof text, "0x%04x", v);
    return text;
}

} // namespace

std::string messageName(uint32_t msg)
{
    // For a number present in both tables, the system table's name wins.
    for (const Name &n : kNames)
        if (n.msg == msg)
            return n.name;
    for (const IfdMessageName &n : kIfdMessageNames)
        if (n.msg == msg)
            return n.name;
    // Example: 0x0412 gives "WM_USER+0x0012". 0x0400 and 0x8000 themselves come from the table,
    // and 0xC000 and above fall through to bare hex.
    if (msg > 0x0400 && msg < 0x8000)
        return "WM_USER+" + hex(msg - 0x0400);
    if (msg > 0x8000 && msg < 0xC000)
        return "WM_APP+" + hex(msg - 0x8000);
    return hex(msg);
}

bool messageNumber(const std::string &text, uint32_t &out)
{
    // A name is tried before a number; the numeric form takes anything parseNumber reads up to 32
    // bits.
    if (numberOf(kNames, text, out) || numberOf(kIfdMessageNames, text, out))
        return true;
    uint64_t v = 0;
    if (!parseNumber(text, 0xFFFFFFFFull, v))
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

} // namespace spy
