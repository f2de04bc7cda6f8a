/*
 * Turns a WM_COPYDATA payload into one readable line and tells which message a packet carries. The
 * payload arrives as a CopyData holding its declared size (cbData) and the bytes actually captured
 * (shown). describeCopyData and carriedMessage sort packets the same way. A dwData equal to
 * VEZOVO32_PACKET_CODE is a VEZOVO32 packet: a three-word header followed by text. Otherwise a
 * size of bridgeNumberSize or bridgeTextSize, with the upper half of dwData zero, makes a bridge
 * packet whose message and argument ride in dwData. Anything else is described only by its dwData
 * and size. Each reader stays within the shown bytes.
 */
#include "spy/packet_decode.h"

#include "spy/message_names.h"

#include "kxInfodriverProtocol.h"
#include "vezovo32_packet.h"
#include "vornwm32.h"

#include <stdio.h>
#include <string.h>

namespace spy {

namespace {

// Formats v as 0x followed by at least width lowercase hex digits, zero-padded: hex(0x2a, 4) gives
// "0x002a", and width 1 adds no padding.
std::string hex(uint64_t v, int width)
{
    char text[32];
    snprintf(text, sizeof text, "0x%0*llx", width, static_cast<unsigned long long>(v));
    return text;
}

// The text of a packet: up to its first NUL, within the bytes at hand.
std::string textOf(const unsigned char *bytes, size_t n)
{
    // memchr searches only n bytes, so text with no NUL among the captured bytes is taken whole; a
    // null pointer yields an empty string.
    const void *nul = bytes ? memchr(bytes, 0, n) : nullptr;
    size_t len = nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - bytes) : n;
    return bytes ? std::string(reinterpret_cast<const char *>(bytes), len) : std::string();
}

// A message's wParam in the protocol's words.
std::string argumentOf(uint32_t msg, uint32_t wParam)
{
    // For IFD_WRITE_SLOT the slot number is the low 16 bits of wParam with IFD_WRITE_SLOT_FLAG
    // masked out, and the flag's presence is appended as " flag".
    if (msg == IFD_WRITE_SLOT)
        return "slot=" + std::to_string(wParam & ~IFD_WRITE_SLOT_FLAG & 0xFFFF) +
               ((wParam & IFD_WRITE_SLOT_FLAG) ? " flag" : "");
    if (msg == IFD_SLOT_NOTIFY)
        return "slot=" + std::to_string(wParam);
    return "wParam=" + hex(wParam, 4);
}

bool isVezovo(const CopyData &d)
{
    return d.dwData == VEZOVO32_PACKET_CODE;
}

bool isBridge(const CopyData &d)
{
    // Recognised only by size and by dwData fitting in 32 bits; both callers test isVezovo first,
    // so a VEZOVO32 code takes precedence over a matching size.
    return (d.cbData == bridgeNumberSize || d.cbData == bridgeTextSize) && (d.dwData >> 32) == 0;
}

std::string describeVezovo(const CopyData &d)
{
    uint32_t head[3];
    // shown is checked rather than cbData because only shown bytes were captured; the message
    // still reports cbData, the declared size.
    if (d.shown < sizeof head)
        return "VEZOVO32 packet shorter than its header (" + std::to_string(d.cbData) + " bytes)";
    memcpy(head, d.bytes, sizeof head);
    // The text starts right after the three header words and is cut at its first NUL.
    std::string text = textOf(d.bytes + sizeof head, d.shown - sizeof head);
    std::string line = "VEZOVO32 " + messageName(head[0]) + " " + argumentOf(head[0], head[1]) +
                       " " + quoted(text);
    // head[2] is the declared text length. The packet is well formed only if that length is within
    // VEZOVO32_MAX_TEXT and cbData equals the header size plus the length plus one NUL. Otherwise
    // the line is still built, tagged malformed.
    if (head[2] > VEZOVO32_MAX_TEXT || d.cbData != VEZOVO32_HEADER_SIZE + head[2] + 1)
        line += " (malformed: length " + std::to_string(head[2]) + ")";
    return line;
}

std::string describeBridge(const CopyData &d)
{
    // dwData's bits 16-31 hold the message (or BRIDGE_REPLY) and bits 0-15 its argument or reply
    // result: dwData 0x00120034 gives high 0x12 and low 0x34.
    uint32_t high = static_cast<uint32_t>(d.dwData >> 16) & 0xFFFF;
    uint32_t low = static_cast<uint32_t>(d.dwData) & 0xFFFF;
    bool number = d.cbData == bridgeNumberSize;
    std::string content;
    if (number) {
        // A number packet carries hex digits as text. At most 16 bytes are parsed, and the value
        // is shown masked to its low 32 bits: digits "2a" print as 0x0000002a.
        std::string digits = textOf(d.bytes, d.shown < 16 ? d.shown : 16);
        unsigned long v = 0;
        bool parsed = sscanf(digits.c_str(), "%lx", &v) == 1;
        content = parsed ? hex(v & 0xFFFFFFFFul, 8) : "(no number) " + quoted(digits);
    } else {
        content = quoted(textOf(d.bytes, d.shown));
    }
    std::string mode = number ? "bridge number " : "bridge text ";
    // A reply carries no message; its low half is the result.
    if (high == BRIDGE_REPLY)
        return mode + "reply result=" + hex(low, 4) + " " + content;
    return mode + messageName(high) + " " + argumentOf(high, low) + " " + content;
}

} // namespace

bool carriedMessage(const CopyData &d, uint32_t &msg)
{
    // The carried message is the packet's first 32-bit word, read only when at least 4 bytes were
    // captured.
    if (isVezovo(d)) {
        if (d.shown < 4)
            return false;
        memcpy(&msg, d.bytes, sizeof msg);
        return true;
    }
    // Replies are excluded because they carry a result, not a message; msg is then left untouched.
    if (!isBridge(d) || ((d.dwData >> 16) & 0xFFFF) == BRIDGE_REPLY)
        return false;
    msg = static_cast<uint32_t>(d.dwData >> 16) & 0xFFFF;
    return true;
}

std::string describeCopyData(const CopyData &d)
{
    if (isVezovo(d))
        return describeVezovo(d);
    if (isBridge(d))
        return describeBridge(d);
    return "data dwData=" + hex(d.dwData, 1) + " " + std::to_string(d.cbData) + " bytes";
}

// Escapes quote and backslash with a backslash and any byte outside printable ASCII as \xNN.
// maxBytes counts input bytes: with maxBytes 2, "abc" comes out as "ab"... with the rest dropped.
std::string quoted(const std::string &text, size_t maxBytes)
{
    std::string out = "\"";
    size_t n = 0;
    for (unsigned char c : text) {
        if (n++ == maxBytes) {
            out += "\"...";
            return out;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char esc[8];
            snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        }
    }
    return out + "\"";
}

} // namespace spy
