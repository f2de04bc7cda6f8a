// One record of the watch feed, checked, and the line a person reads.
#pragma once

#include <w32spy.h>

#include <stddef.h>
#include <string>
#include <vector>

namespace spy {

struct Record {
    W32SpyRecord head{};
    std::vector<unsigned char> data; // the WM_COPYDATA bytes it carries
};

// Checks a packet as read from a feed connection: its size, magic, version
// and data length. False with the reason otherwise (nothing else of the
// sender's is trusted: names and numbers are only shown).
bool parseRecord(const unsigned char *bytes, size_t n, Record &out, std::string &why);

// The message a record is about, and the one its WM_COPYDATA packet carries
// (0xFFFFFFFF when none).
uint32_t carriedOf(const Record &r);

// e.g. "20:41:07.123456 send 4100:4100 -> 0x00010004 pid 4120 [KxInfodriver1]
//       WM_COPYDATA bridge text IFD_WRITE_SLOT slot=1 "blue" = 0x1 (95 us)"
std::string formatRecord(const Record &r, const std::string &targetClass);

// The outcome in words, with the error a caller of the call sees.
std::string outcomeText(const W32SpyRecord &h);

} // namespace spy
