// The message window's procedure: answers the driver's state messages and
// questions at once, and queues slot notifications and text messages.
#include "kxInfodriver.h"

#include <cstdint>

#include "VEZOVO32.h"
#include "incomingText.h"
#include "vornwm32.h"

using infodriver_internal::Replay;

namespace {

// What the bridge will replay from this packet: a text packet's replay
// carries a pointer to the bridge's own copy, a number packet's a number.
Replay replayOf(const COPYDATASTRUCT *packet)
{
    if (!packet)
        return Replay::none;
    if ((static_cast<uint32_t>(packet->dwData) >> 16) == BRIDGE_REPLY)
        return Replay::none;
    return packet->cbData == bridgeNumberSize ? Replay::number : Replay::text;
}

UINT replayedMessage(const COPYDATASTRUCT *packet)
{
    return packet ? static_cast<UINT>(static_cast<uint32_t>(packet->dwData) >> 16) : 0;
}

} // namespace

LRESULT CALLBACK kxInfodriver::messageWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    const Replay replay = infodriver_internal::takeReplay(msg);

    if (msg == WM_CREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(window, 0, create ? reinterpret_cast<LONG_PTR>(create->lpCreateParams) : 0);
    } else if (msg == WM_COPYDATA) {
        // The reply goes to the sender's window as the protocol names it:
        // by its low 16 bits.
        const auto *packet = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        const HWND sender = reinterpret_cast<HWND>(static_cast<uintptr_t>(wParam & 0xFFFF));
        infodriver_internal::expectReplay(replayOf(packet), replayedMessage(packet));
        bridgeReceive(window, sender, packet);
        infodriver_internal::expectReplay(Replay::none, 0);
        return 1;
    } else if (msg == IFD_LIBRARY_MESSAGE) {
        return VezovoLibraryMessage(window, wParam, lParam);
    }

    auto *client = reinterpret_cast<kxInfodriver *>(GetWindowLongPtrA(window, 0));
    if (!client)
        return DefWindowProcA(window, msg, wParam, lParam);
    std::string text;
    if (msg == IFD_TEXT_MESSAGE || msg == IFD_SLOT_NOTIFY)
        text = infodriver_internal::incomingText(lParam, replay);
    return client->handleMessage(window, msg, wParam, lParam, text);
}

LRESULT kxInfodriver::handleMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam,
                                    const std::string &text)
{
    if (drainOwed && msg != WM_DESTROY)
        requestDrain(window);
    switch (msg) {
    case WM_DESTROY:
        disconnect();
        break;
    case IFD_TEXT_MESSAGE:
        return queueEvent(window, EVENT_TEXT, 0, text);
    case IFD_SLOT_NOTIFY:
        return queueEvent(window, EVENT_SLOT, static_cast<int>(static_cast<uint32_t>(wParam)), text);
    case IFD_DRAIN_QUEUE:
        onDrainRequest(window);
        break;
    case IFD_DRIVER_CLOSING:
        // Only a notice: the fields change when the application disconnects.
        // The driver's going has been told; a later write that finds its
        // window gone does not tell it again.
        goneReported = true;
        if (callback)
            callback->onDisconnected(device);
        break;
    case IFD_ASK_FLAG_CLEAR:
        return stateTwoAllowed != 1 ? 1 : 0;
    case IFD_ASK_FLAG_SET:
        return stateTwoAllowed == 1 ? 1 : 0;
    case IFD_ENTER_STATE_2:
        if (stateTwoAllowed != 1)
            return 0;
        driverState = 2;
        if (callback)
            callback->onStateChange(device, 2);
        return 1;
    case IFD_ENTER_STATE_1:
        driverState = 1;
        if (callback)
            callback->onStateChange(device, 1);
        return 0;
    case IFD_SET_DRIVER_WINDOW:
        driverWindow = reinterpret_cast<HWND>(wParam);
        break;
    default:
        break;
    }
    return DefWindowProcA(window, msg, wParam, lParam);
}
