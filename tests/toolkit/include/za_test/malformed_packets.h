// Malformed WM_COPYDATA packets that any process of the station can send to
// the client's message window, and what the client must make of each.
#pragma once

#include <cstdint>
#include <string>

namespace za_test::hostile_driver {

enum class Expect {
    SlotText, // one slot notification with `text` is delivered
    Nothing,  // nothing is delivered
};

struct MalformedPacket {
    const char *name;
    uint32_t dwData;  // low 32 bits as the bridge reads them
    std::string data; // cbData is its size; empty: lpData null
    Expect expect;
    std::string text; // Expect::SlotText
};

// IFD_SLOT_NOTIFY (0x0AA8) for slot 5, or system messages carried by the
// bridge, or a reply nobody asked for.
inline const MalformedPacket malformedPackets[] = {
    {"empty", 0x0AA80005, "", Expect::SlotText, ""},
    {"short, without NUL", 0x0AA80005, "abc", Expect::SlotText, "abc"},
    {"512 bytes without NUL", 0x0AA80005, std::string(512, 'x'), Expect::SlotText,
     std::string(512, 'x')},
    {"oversize (1 MiB)", 0x0AA80005, std::string(1 << 20, 'y'), Expect::SlotText,
     std::string(512, 'y')},
    {"number packet naming a text message", 0x0AA80005, std::string("00001234\0\0\0\0\0\0\0\0", 16),
     Expect::SlotText, ""},
    {"unsolicited reply", 0x0BA80001, std::string("reply\0", 6), Expect::Nothing, ""},
    {"carried WM_CREATE", 0x00010000, std::string("\x01\x00\x00\x26", 4), Expect::Nothing, ""},
    {"carried WM_COPYDATA, text", 0x004A0000, std::string(64, 'A'), Expect::Nothing, ""},
    {"carried WM_COPYDATA, number", 0x004A0000, std::string("00001234\0\0\0\0\0\0\0\0", 16),
     Expect::Nothing, ""},
};

} // namespace za_test::hostile_driver
