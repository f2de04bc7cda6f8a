// What the robustness tests ask of their peer program, a stand-in driver of
// their own that can flood a client and send it malformed packets (the real
// stand-in program only sends well-formed ones).
//
//   child.start({HOSTILE_DRIVER, "7"}, ...); // the path of the program hostile_driver
//   ... the client connects to device 7 ...
//   SendMessageA(driverWindow, za_test::hostile_driver::floodRequest, 500, 0);
#pragma once

#include <windows.h>

namespace za_test::hostile_driver {

// Sent by the test to the peer's driver window; the peer answers only after
// it has sent everything back to the registered client, so all of it
// arrives while the client is blocked in this send.
// wParam: how many messages; every tenth is a text message, the others slot
// notifications. Result: how many the client accepted (answered 1).
constexpr UINT floodRequest = WM_APP + 5;
// wParam: the index of a row of malformedPackets below. Result: what the
// client's window answered to the packet.
constexpr UINT malformedRequest = WM_APP + 6;

// A notification or text message's sequence number travels in its text:
// slot notifications carry "n<seq>", text messages "seq<seq>" as text 1.
constexpr int floodWorkstation = 12;
constexpr int floodNumber = 7;

} // namespace za_test::hostile_driver
