#include "incomingText.h"

#include <cstring>

#include "vornwm32.h"

namespace infodriver_internal {

namespace {
// Per thread: each thread dispatches its own windows' messages.
thread_local Replay expected = Replay::none;
thread_local UINT expectedMsg = 0;
} // namespace

void expectReplay(Replay kind, UINT msg)
{
    expected = kind;
    expectedMsg = msg;
}

Replay takeReplay(UINT msg)
{
    const Replay kind = msg == expectedMsg ? expected : Replay::none;
    expected = Replay::none;
    return kind;
}

std::string incomingText(LPARAM lParam, Replay replay)
{
    const char *text = reinterpret_cast<const char *>(lParam);
    if (!text)
        return std::string();
    switch (replay) {
    case Replay::text:
        // On Windows InSendMessage() still reports the outer WM_COPYDATA from
        // the other process here, so the mark, not InSendMessage, decides.
        return std::string(text, strnlen(text, bridgeTextSize));
    case Replay::number:
        return std::string();
    case Replay::none:
        break;
    }
    if (InSendMessage())
        return std::string();
    return std::string(text);
}

} // namespace infodriver_internal
