#include "vornwm32.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vorn_signature.h"

VORN_SIGNATURE(vornwm32, "4.1.1.0", "12/12/26");

namespace {

TransferBlock block;
int requestsBeingHandled = 0; // nested bridgeReceive calls, see bridgeMaxNesting

// Counts a request being handled for as long as it is.
struct HandlingRequest {
    HandlingRequest() { ++requestsBeingHandled; }
    ~HandlingRequest() { --requestsBeingHandled; }
    HandlingRequest(const HandlingRequest &) = delete;
    HandlingRequest &operator=(const HandlingRequest &) = delete;
};

// On 64-bit hosts dwData is pointer-sized; the packet uses its low 32 bits.
uint32_t packDword(uint32_t high, uint32_t low)
{
    return (high << 16) | (low & 0xFFFF);
}

// strncpy's result for a source of sourceSize readable bytes: the text up to
// its NUL, the rest of count filled with NULs, no NUL added when the text
// fills count. Never reads past sourceSize.
void copyLikeStrncpy(char *target, const char *source, size_t sourceSize, size_t count)
{
    const size_t length = source ? strnlen(source, std::min(sourceSize, count)) : 0;
    if (length)
        std::memcpy(target, source, length);
    std::memset(target + length, 0, count - length);
}

void formatNumber(uint32_t number)
{
    // Eight digits and a NUL: bytes 9 to 15 are never written.
    std::snprintf(block.hexText, 9 + 1, "%08lx", static_cast<unsigned long>(number));
}

// "%08lx" as sscanf reads it: at most eight leading hexadecimal digits. The
// data is copied first so that a packet without a NUL is not read past its
// 16 bytes. Without a digit the result is 0, not a leftover of an earlier
// packet.
uint32_t parseNumber(const COPYDATASTRUCT &received)
{
    char digits[bridgeNumberSize + 1] = {};
    if (received.lpData)
        std::memcpy(digits, received.lpData, bridgeNumberSize);
    unsigned long value = 0;
    if (std::sscanf(digits, "%8lx", &value) != 1)
        return 0;
    return static_cast<uint32_t>(value);
}

void recordReply(const COPYDATASTRUCT &received, int32_t value)
{
    if (received.cbData != bridgeNumberSize)
        copyLikeStrncpy(block.replyText, static_cast<const char *>(received.lpData),
                        received.cbData, bridgeTextSize);
    block.replyValue = value;
}

void refuseNestedRequest(UINT msg)
{
    char line[96];
    std::snprintf(line, sizeof line,
                  "vornwm32: refused request 0x%04x nested %d deep (neither replayed nor answered)\n",
                  msg, bridgeMaxNesting);
    OutputDebugStringA(line);
}

void refuseSystemMessage(UINT msg)
{
    char line[96];
    std::snprintf(line, sizeof line, "vornwm32: refused to replay system message 0x%04x\n", msg);
    OutputDebugStringA(line);
}

// Sends block.packet; the result is SendMessageA's, or, within a bound,
// the answer when the target took the packet in time. taken: see the header.
LRESULT sendPacket(const BridgeBound *bound, HWND from, HWND to, bool &taken)
{
    // A copy travels: a bridge exchange served while this send waits rewrites
    // the block's packet, and the transport may read the packet again after
    // serving it (a send it retries).
    COPYDATASTRUCT packet = block.packet;
    const WPARAM wParam = reinterpret_cast<WPARAM>(from);
    const LPARAM lParam = reinterpret_cast<LPARAM>(&packet);
    if (!bound) {
        const LRESULT result = SendMessageA(to, WM_COPYDATA, wParam, lParam);
        taken = result != 0;
        return result;
    }
    DWORD_PTR answer = 0;
    taken = SendMessageTimeoutA(to, WM_COPYDATA, wParam, lParam, bound->flags, bound->timeoutMs,
                                &answer) != 0;
    return taken ? static_cast<LRESULT>(answer) : 0;
}

} // namespace

int32_t bridgeSend(HWND ownWindow, HWND targetWindow, UINT msg, WPARAM wParam, LPARAM lParam,
                   int32_t copyBackLength, int32_t isText)
{
    return bridgeSendWithin(nullptr, ownWindow, targetWindow, msg, wParam, lParam, copyBackLength,
                            isText, nullptr);
}

int32_t bridgeSendWithin(const BridgeBound *bound, HWND ownWindow, HWND targetWindow, UINT msg,
                         WPARAM wParam, LPARAM lParam, int32_t copyBackLength, int32_t isText,
                         bool *taken)
{
    const bool textMode = isText == 1;
    char *callerText = textMode ? reinterpret_cast<char *>(lParam) : nullptr;
    // The caller's buffer may be shorter than a packet: take the text and its
    // NUL only, and send zeros for the rest.
    char outgoing[bridgeTextSize] = {};
    if (callerText)
        copyLikeStrncpy(outgoing, callerText, bridgeTextSize, bridgeTextSize);

    block.packet.dwData = packDword(msg, static_cast<uint32_t>(wParam));
    if (textMode) {
        block.packet.lpData = outgoing;
        block.packet.cbData = bridgeTextSize;
    } else {
        formatNumber(static_cast<uint32_t>(lParam));
        block.packet.lpData = block.hexText;
        block.packet.cbData = bridgeNumberSize;
    }
    bool took = false;
    const LRESULT result = sendPacket(bound, ownWindow, targetWindow, took);
    if (taken)
        *taken = took;
    if (block.packet.lpData == outgoing)
        block.packet.lpData = nullptr; // leave no pointer to this frame behind

    if (msg == BRIDGE_REPLY)
        return static_cast<int32_t>(result);
    if (callerText && copyBackLength > 0) {
        const size_t count = std::min<size_t>(static_cast<size_t>(copyBackLength), bridgeTextSize);
        copyLikeStrncpy(callerText, block.replyText, bridgeTextSize, count);
    }
    return block.replyValue;
}

void bridgeReceive(HWND ownWindow, HWND senderWindow, const COPYDATASTRUCT *received)
{
    bridgeReceiveWithin(nullptr, ownWindow, senderWindow, received);
}

bool bridgeReceiveWithin(const BridgeBound *bound, HWND ownWindow, HWND senderWindow,
                         const COPYDATASTRUCT *received)
{
    if (!received)
        return true;
    // Copy first: in-process the packet may be this block's own, which the
    // replay and the reply overwrite.
    const COPYDATASTRUCT packet = *received;
    const uint32_t dwData = static_cast<uint32_t>(packet.dwData);
    block.inMsg = static_cast<int32_t>(dwData >> 16);
    block.inWParam = static_cast<int32_t>(dwData & 0xFFFF);
    const UINT msg = static_cast<UINT>(block.inMsg);
    const WPARAM wParam = static_cast<WPARAM>(block.inWParam);

    if (msg == BRIDGE_REPLY) {
        recordReply(packet, block.inWParam);
        return true; // a reply is never answered
    }
    if (requestsBeingHandled >= bridgeMaxNesting) {
        refuseNestedRequest(msg);
        return true; // no reply was due
    }
    const HandlingRequest handling;

    LRESULT result = 0;
    // One byte beyond the packet stays NUL, so a handler that reads the text
    // as a C string stops inside this copy even when all 512 bytes are text.
    char text[bridgeTextSize + 1] = {};
    // System messages (below WM_USER) give lParam a meaning of their own,
    // often a structure pointer; replaying one with a number or a packet text
    // in its place would let any sender make this window read wild memory.
    // The sender still gets its reply, with the result 0.
    const bool replayable = msg >= WM_USER;
    if (!replayable)
        refuseSystemMessage(msg);
    if (packet.cbData == bridgeNumberSize) {
        block.inNumber = parseNumber(packet);
        if (replayable)
            result = SendMessageA(ownWindow, msg, wParam, static_cast<LPARAM>(block.inNumber));
        formatNumber(block.inNumber);
        block.packet.lpData = block.hexText;
        block.packet.cbData = bridgeNumberSize;
    } else {
        if (packet.lpData)
            std::memcpy(text, packet.lpData, std::min<size_t>(packet.cbData, bridgeTextSize));
        if (replayable)
            result = SendMessageA(ownWindow, msg, wParam, reinterpret_cast<LPARAM>(text));
        block.packet.lpData = text;
        block.packet.cbData = bridgeTextSize;
    }
    block.packet.dwData = packDword(BRIDGE_REPLY, static_cast<uint32_t>(result));
    bool taken = false;
    sendPacket(bound, ownWindow, senderWindow, taken);
    if (block.packet.lpData == text)
        block.packet.lpData = nullptr;
    return taken;
}

const TransferBlock &bridgeTransferBlock()
{
    return block;
}
