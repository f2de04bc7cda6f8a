/*
 * Handles both ends of the bare bridge exchange. The receiver's extra handler takes WM_COPYDATA
 * and bridgeCarried before the plain procedure sees them. The sender's message-only window takes
 * the WM_COPYDATA replies itself and passes every other message to DefWindowProcA.
 */
#include "bridge_ends.h"

#include "vornwm32.h"

#include <cstring>

namespace zabench {

bool bridgeReceiverExtra(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result)
{
    if (msg == WM_COPYDATA) {
        // Only the low 16 bits of wParam are kept as the other window's handle before the packet
        // goes to bridgeReceive.
        bridgeReceive(window, reinterpret_cast<HWND>(wParam & 0xFFFF),
                      reinterpret_cast<const COPYDATASTRUCT *>(lParam));
        *result = 1;
        return true;
    }
    if (msg == bridgeCarried) {
        *result = static_cast<LRESULT>(std::strlen(reinterpret_cast<const char *>(lParam)));
        return true;
    }
    return false;
}

namespace {

LRESULT CALLBACK senderProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COPYDATA) {
        bridgeReceive(window, reinterpret_cast<HWND>(wParam & 0xFFFF),
                      reinterpret_cast<const COPYDATASTRUCT *>(lParam));
        return 1;
    }
    return DefWindowProcA(window, msg, wParam, lParam);
}

} // namespace

HWND makeBridgeSenderWindow()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = senderProc;
    wc.lpszClassName = "zaBenchBridgeSender";
    RegisterClassA(&wc);
    return CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           nullptr);
}

} // namespace zabench
