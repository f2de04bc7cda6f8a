// Carries one window message (number, 16-bit wParam, and a text or a 32-bit
// number as lParam) to a window of another process inside WM_COPYDATA, and
// brings back the handler's result cut to 16 bits and, for a text, the text
// as the handler left it. The answer is a second WM_COPYDATA that the
// receiver sends to the sender's window while the sender is still blocked in
// its SendMessageA.
//
// Packet (WM_COPYDATA, wParam = sending window, lParam -> COPYDATASTRUCT):
//   dwData, low 32 bits: request: message number (low 16 bits) << 16 |
//                                 wParam (low 16 bits)
//                        reply:   BRIDGE_REPLY << 16 | result (low 16 bits)
//   cbData: 16 in number mode, 512 in text mode; a receiver tells the modes
//           apart by cbData == 16 alone.
//   lpData: number mode: "%08lx" of the number, a NUL, seven zero bytes;
//           text mode: 512 bytes beginning with the NUL-terminated text.
//
// Single-threaded by design: the one process-wide TransferBlock has no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

// High half of a reply packet's dwData.
constexpr UINT BRIDGE_REPLY = 2984; // 0x0BA8

constexpr size_t bridgeTextSize = 512;
constexpr size_t bridgeNumberSize = 16;

// The bridge's only state: one per process, zero at start.
struct TransferBlock {
    char replyText[bridgeTextSize]; // latest text reply; not NUL-terminated when it fills all 512
    int32_t replyValue;             // low 16 bits of the latest reply's dwData
    char hexText[bridgeNumberSize]; // outgoing number data; bytes 9 to 15 stay zero
    COPYDATASTRUCT packet;          // the packet being sent, request or reply
    int32_t inMsg;                  // high half of the latest received dwData
    int32_t inWParam;               // low half of the latest received dwData
    uint32_t inNumber;              // number of the latest number-mode request
};

// Sends msg/wParam/lParam to targetWindow through the bridge and waits for the
// reply, which arrives at ownWindow (whose procedure must hand WM_COPYDATA to
// bridgeReceive). isText == 1: lParam is a NUL-terminated text; only the text
// and its NUL are read from it (at most 512 bytes), the rest of the packet is
// zeros. Otherwise lParam is a 32-bit number. In text mode, copyBackLength
// bytes (at most 512; 0 or less: none) of the reply text are copied back into
// lParam's buffer as strncpy does.
// Returns the latest reply's 16-bit value (a stale one when the target sent
// no reply), or SendMessageA's result when msg is BRIDGE_REPLY.
int32_t bridgeSend(HWND ownWindow, HWND targetWindow, UINT msg, WPARAM wParam, LPARAM lParam,
                   int32_t copyBackLength, int32_t isText);

// How many requests bridgeReceive handles nested in one another: each is
// replayed and answered while the sender waits, and a peer may answer every
// reply with another request. One that arrives while this many are being
// handled is neither replayed nor answered (a debugger-output line says so),
// and the calls below it unwind: far less stack than the thread has.
constexpr int bridgeMaxNesting = 64;

// Handles a WM_COPYDATA that reached ownWindow: a reply is recorded in the
// TransferBlock; a request is replayed to ownWindow with SendMessageA and
// answered to senderWindow. A text request is replayed with a pointer to a
// private zero-filled copy of at most 512 received bytes, NUL-terminated
// even when all 512 are text; the handler may overwrite those 512 bytes to
// send a text back. A number packet without a hexadecimal digit replays 0.
void bridgeReceive(HWND ownWindow, HWND senderWindow, const COPYDATASTRUCT *received);

// A bound on the bridge's sends to another window, as SendMessageTimeoutA
// takes it: a process that serves several peers (a driver) must not be held
// by one that is stopped or hung. The plain functions above wait without
// limit, as SendMessageA does.
struct BridgeBound {
    UINT flags;     // SMTO_ flags, e.g. SMTO_ABORTIFHUNG
    UINT timeoutMs; // for each send; 0 waits without limit, as on Windows
};

// As bridgeSend, each send bounded by bound (null: no bound). *taken (may be
// null) is false when the target did not take the packet: it is gone, or,
// with a bound, hung or too slow, and then no reply came. Without a bound
// an answer of 0 also counts as not taken, since SendMessageA cannot tell a
// failed send from an answer of 0.
int32_t bridgeSendWithin(const BridgeBound *bound, HWND ownWindow, HWND targetWindow, UINT msg,
                         WPARAM wParam, LPARAM lParam, int32_t copyBackLength, int32_t isText,
                         bool *taken);

// As bridgeReceive, the reply sent within bound (null: no bound). False
// when the reply was due and its receiver did not take it (the meaning of
// "taken" of bridgeSendWithin); true otherwise.
bool bridgeReceiveWithin(const BridgeBound *bound, HWND ownWindow, HWND senderWindow,
                         const COPYDATASTRUCT *received);

// Read-only view of the process's TransferBlock (for diagnostics and tests).
const TransferBlock &bridgeTransferBlock();
