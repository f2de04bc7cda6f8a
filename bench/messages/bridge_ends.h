// Both ends of a bare bridge exchange, for the benchmarks that measure the
// bridge alone: the receiver's handling and the sender's window.
#pragma once

#include <windows.h>

namespace zabench {

// The message the benchmarks carry through the bridge (the slot write's
// number; any would do). Its receiver answers with the text's length, which
// tells the sender that the packet arrived whole.
constexpr UINT bridgeCarried = 0x0AA6;

// For runReceiver: replays the bridge's WM_COPYDATA and answers the carried
// message.
bool bridgeReceiverExtra(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result);

// A message-only window of this process that takes the receivers' replies.
HWND makeBridgeSenderWindow();

} // namespace zabench
