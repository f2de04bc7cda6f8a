// The WM_COPYDATA packet in which VEZOVO32's VezovoSendMessage carries a
// message and its text to a driver window in another process (a pointer
// cannot cross processes).
//
//   dwData   VEZOVO32_PACKET_CODE. The message bridge puts a protocol message
//            number in the high half of its dwData and 0x0BA8 in replies;
//            0x565A is neither, so a receiver tells the two apart by dwData.
//   cbData   VEZOVO32_HEADER_SIZE + textLength + 1
//   lpData   header, then textLength bytes of text, then one NUL:
//     offset 0  uint32 msg         the message number
//     offset 4  uint32 wParam      all 32 bits
//     offset 8  uint32 textLength  bytes of text, without the NUL
//     offset 12 text, NUL
//
// Fields are in the byte order of the machine: both ends run on it. The
// text holds no NUL of its own and is at most VEZOVO32_MAX_TEXT bytes long.
// The WM_COPYDATA's wParam is 0 (the library has no window of its own).
#pragma once

#include <windows.h>

#include <stdint.h>
#include <string.h>

#define VEZOVO32_PACKET_CODE 0x565A3332u
#define VEZOVO32_HEADER_SIZE 12u
#define VEZOVO32_MAX_TEXT 4096u

typedef struct Vezovo32Message {
    uint32_t msg;
    uint32_t wParam;
    uint32_t textLength;
    const char *text; // points into the packet; NUL-terminated
} Vezovo32Message;

// Validates a received packet and fills *out. Returns null when the packet
// is well-formed, else a short reason for a log line; *out is then unchanged.
static inline const char *vezovo32CheckPacket(const COPYDATASTRUCT *packet, Vezovo32Message *out)
{
    if (packet == NULL)
        return "no packet";
    if (packet->dwData != (ULONG_PTR)VEZOVO32_PACKET_CODE)
        return "not a VEZOVO32 packet";
    if (packet->lpData == NULL || packet->cbData < VEZOVO32_HEADER_SIZE + 1)
        return "packet shorter than its header";
    const unsigned char *data = (const unsigned char *)packet->lpData;
    uint32_t fields[3];
    memcpy(fields, data, sizeof fields);
    if (fields[2] > VEZOVO32_MAX_TEXT)
        return "text length above the limit";
    if (packet->cbData != VEZOVO32_HEADER_SIZE + fields[2] + 1)
        return "packet size does not match its text length";
    const char *text = (const char *)data + VEZOVO32_HEADER_SIZE;
    if (text[fields[2]] != '\0')
        return "text not terminated";
    if (memchr(text, '\0', fields[2]) != NULL)
        return "text holds a NUL";
    out->msg = fields[0];
    out->wParam = fields[1];
    out->textLength = fields[2];
    out->text = text;
    return NULL;
}
