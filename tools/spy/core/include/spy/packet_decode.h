// What a WM_COPYDATA carries, in words: the message bridge's text and number
// packets (request and reply) and VEZOVO32's packets. Reads only the bytes
// it is given, whatever the packet claims.
#pragma once

#include <stdint.h>
#include <string>

namespace spy {

struct CopyData {
    uint64_t dwData = 0;
    uint32_t cbData = 0; // as the sender said
    const unsigned char *bytes = nullptr;
    uint32_t shown = 0; // bytes at `bytes`, at most cbData
};

// The message a packet carries (bridge or VEZOVO32 request), if any.
bool carriedMessage(const CopyData &data, uint32_t &msg);

// One line, e.g.
//   bridge text IFD_WRITE_SLOT slot=1 "blue"
//   bridge number reply result=0x0001 0x0000002a
//   VEZOVO32 IFD_WRITE_SLOT slot=3 "pink"
//   data dwData=0x7 12 bytes
std::string describeCopyData(const CopyData &data);

// A text as a quoted C-like literal, at most maxBytes of it ("..." after).
std::string quoted(const std::string &text, size_t maxBytes = 100);

} // namespace spy
