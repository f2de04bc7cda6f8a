// The receiving side of the message benchmarks: a top-level window of a
// peer process, found by its name, whose procedure answers at once.
#pragma once

#include "bench_harness.h"

#include <windows.h>

#include <string>

namespace zabench {

// Answered with wParam + 1, so that the sender can tell a real answer from
// the 0 of a lost message.
constexpr UINT benchPing = WM_APP + 1;
// Ends the receiver's message loop.
constexpr UINT benchQuit = WM_APP + 2;

// Handles what the plain procedure does not (the bridge's WM_COPYDATA);
// returns true when it handled the message and set result.
typedef bool (*ExtraHandler)(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result);

// Creates the window and runs its message loop until benchQuit; the exit code.
int runReceiver(const char *windowName, ExtraHandler extra);

// A name no other benchmark run uses at the same time.
std::string receiverName();

// Waits up to timeoutMs for the receiver's window to appear.
HWND findReceiver(const char *windowName, int timeoutMs);

// This program started again as the receiver, under a name of its own, and
// its window once it appeared (null when it did not come up in 20 s).
struct ReceiverPeer {
    ReceiverPeer();
    std::string name;
    Peer peer;
    HWND window = nullptr;
};

// Sends n pings to the receiver; seconds per round trip. wrong is set when
// an answer is not the receiver's.
double sendRoundTrips(HWND target, int n, bool &wrong);

} // namespace zabench
