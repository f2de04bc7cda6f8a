#include "za_test/bridge_target.h"

#include <algorithm>
#include <cstring>

#include "vornwm32.h"

namespace za_test {

TargetWindows::TargetWindows()
    : answeringWindow(
          [this](UINT msg, WPARAM wParam, LPARAM lParam) { return handle(msg, wParam, lParam); }),
      silentWindow({}, false)
{}

LRESULT TargetWindows::handle(UINT msg, WPARAM wParam, LPARAM lParam)
{
    Seen call{msg, wParam, lParam, {}};
    // The packet being replayed was recorded before the replay: a receiver
    // tells the modes apart by its size alone, and so does this handler.
    const bool textMode = !packets().empty() && packets().back().cbData != bridgeNumberSize;
    if (textMode) {
        char *text = reinterpret_cast<char *>(lParam);
        call.text = text;
        if (!answer.empty())
            std::memcpy(text, answer.data(), std::min<size_t>(answer.size() + 1, bridgeTextSize));
    }
    calls.push_back(call);
    return result;
}

} // namespace za_test
