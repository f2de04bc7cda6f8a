// bridgeReceive on arbitrary WM_COPYDATA packets, with the reply going to a
// second window of this process. Input:
//   bytes 0-3  dwData (low 32 bits, little-endian)
//   byte  4    where the reply goes: 0 the peer window, 1 the receiving
//              window itself, 2 a null handle, 3 a 16-bit handle from bytes
//              5-6 (usually nobody)
//   bytes 5-6  that handle
//   bytes 7-8  the low 16 bits of what the replayed handler returns
//   the rest   the packet's data (cbData is its exact size; none: null)
// Besides memory faults it checks what the peer receives: the handler's
// result cut to 16 bits and, for a text packet, the 512 bytes the handler
// left.
#include "fuzz_station.h"
#include "vornwm32.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

HWND receiver;
HWND peer;
bool textPacket;
LRESULT handlerResult;
int replays;
bool receiving;
bool expectReplay;
char handlerText[bridgeTextSize];

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bridge: %s\n", what);
    std::abort();
}

HWND low16(WPARAM wParam)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(wParam & 0xFFFF));
}

LRESULT CALLBACK receiverProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!receiving) {
        if (msg != WM_COPYDATA)
            return DefWindowProcA(window, msg, wParam, lParam);
        receiving = true;
        bridgeReceive(window, low16(wParam), reinterpret_cast<const COPYDATASTRUCT *>(lParam));
        receiving = false;
        return 1;
    }
    // The first message that arrives during bridgeReceive is its replay of
    // the carried message (system messages are not replayed); a WM_COPYDATA
    // after it is the reply to itself.
    if ((replays > 0 || !expectReplay) && msg == WM_COPYDATA) {
        bridgeReceive(window, low16(wParam), reinterpret_cast<const COPYDATASTRUCT *>(lParam));
        return 1;
    }
    ++replays;
    if (textPacket) {
        char *text = reinterpret_cast<char *>(lParam);
        if (!text)
            fail("text replayed without a text");
        if (strnlen(text, bridgeTextSize + 1) > bridgeTextSize)
            fail("replayed text not terminated within the packet");
        // A handler may leave up to 512 bytes for the sender.
        std::memcpy(text, handlerText, bridgeTextSize);
    }
    return handlerResult;
}

LRESULT CALLBACK peerProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COPYDATA) {
        bridgeReceive(window, low16(wParam), reinterpret_cast<const COPYDATASTRUCT *>(lParam));
        return 1;
    }
    return DefWindowProcA(window, msg, wParam, lParam);
}

HWND makeWindow(const char *className, WNDPROC proc)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = className;
    RegisterClassA(&wc);
    HWND window =
        CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "bridge: CreateWindowExA failed, error %lu\n",
                     static_cast<unsigned long>(GetLastError()));
        std::abort();
    }
    return window;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zafuzz::usePrivateStation();
    receiver = makeWindow("zaFuzzBridgeReceiver", receiverProc);
    peer = makeWindow("zaFuzzBridgePeer", peerProc);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9)
        return 0;
    uint32_t dwData;
    std::memcpy(&dwData, data, 4);
    const uint8_t replyChoice = data[4] % 4;
    const uint16_t otherHandle = static_cast<uint16_t>(data[5] | data[6] << 8);
    handlerResult = static_cast<LRESULT>(static_cast<int16_t>(data[7] | data[8] << 8));
    const size_t dataSize = size - 9;
    uint8_t *copy = dataSize ? new uint8_t[dataSize] : nullptr;
    if (dataSize)
        std::memcpy(copy, data + 9, dataSize);
    for (size_t i = 0; i < bridgeTextSize; ++i)
        handlerText[i] = static_cast<char>('a' + (i + data[7]) % 26);

    COPYDATASTRUCT packet;
    packet.dwData = dwData;
    packet.cbData = static_cast<DWORD>(dataSize);
    packet.lpData = copy;
    textPacket = dataSize != bridgeNumberSize;
    const bool isReply = (dwData >> 16) == BRIDGE_REPLY;

    HWND replyTo = replyChoice == 0   ? peer
                   : replyChoice == 1 ? receiver
                   : replyChoice == 2 ? nullptr
                                      : reinterpret_cast<HWND>(static_cast<uintptr_t>(otherHandle));
    expectReplay = !isReply && (dwData >> 16) >= WM_USER;
    const TransferBlock &block = bridgeTransferBlock();
    const int32_t valueBefore = block.replyValue;
    replays = 0;
    SendMessageA(receiver, WM_COPYDATA, reinterpret_cast<WPARAM>(replyTo),
                 reinterpret_cast<LPARAM>(&packet));
    delete[] copy;

    if (isReply) {
        if (replays != 0)
            fail("a reply was replayed");
        if (block.replyValue != static_cast<int32_t>(dwData & 0xFFFF))
            fail("a reply's value was not recorded");
        return 0;
    }
    // System messages give lParam a meaning of their own (often a pointer):
    // they are answered with 0 and their packet, never replayed.
    const bool replayable = expectReplay;
    if (replays != (replayable ? 1 : 0))
        fail(replayable ? "the carried message was not replayed exactly once"
                        : "a carried system message was replayed");
    if (replyChoice <= 1) {
        const int32_t value = replayable ? static_cast<int32_t>(handlerResult & 0xFFFF) : 0;
        if (block.replyValue != value)
            fail("the reply did not carry the handler's result cut to 16 bits");
        char sent[bridgeTextSize] = {};
        if (replayable)
            std::memcpy(sent, handlerText, bridgeTextSize);
        else
            std::memcpy(sent, data + 9, std::min(dataSize, bridgeTextSize));
        // A reply's text is recorded as strncpy copies: nothing after its NUL.
        const size_t length = strnlen(sent, bridgeTextSize);
        std::memset(sent + length, 0, bridgeTextSize - length);
        if (textPacket && std::memcmp(block.replyText, sent, bridgeTextSize) != 0)
            fail("the reply did not carry the text the handler left");
    } else if (replyChoice == 2 && block.replyValue != valueBefore) {
        fail("a reply to nobody changed the reply value");
    }
    return 0;
}
