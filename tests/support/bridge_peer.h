// The peer process of the cross-process bridge tests: this test program run
// again with VORNWM32_PEER set. It owns two windows, writes their handles to
// standard output as one line "<answering> <silent>\n", then serves messages
// until it is told to quit (or a watchdog alarm ends it).
//
// Messages that its answering window's handler understands (replayed by the
// bridge, so the numbers are those of the carried messages):
#pragma once

#include <windows.h>

namespace bridge_peer {

// Text mode: writes into the text what the previous WM_COPYDATA request
// looked like: "dw=%08x cb=%u data=<hex of its first 32 bytes>".
constexpr UINT REPORT = 0x0601;
// Number mode: returns the number as a signed 32-bit value.
constexpr UINT RETURN_NUMBER = 0x0602;
// Text mode: fills all 512 bytes with 'F' (no NUL) and returns 512.
constexpr UINT FILL = 0x0603;
// Text mode: upper-cases the text in place and returns its length.
constexpr UINT UPPER = 0x0604;
// Ends the peer's message loop.
constexpr UINT QUIT = 0x0605;

// Environment variable that turns the test program into the peer.
constexpr const char *modeVariable = "VORNWM32_PEER";

} // namespace bridge_peer
