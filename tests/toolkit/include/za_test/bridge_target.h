// The target windows of the bridge tests, the same in this thread and in the
// peer process: an answering window whose handler records each replayed
// message and returns a result of the test's choosing (in text mode it may
// also overwrite the text with an answer, all 512 bytes when it is that
// long), and a silent window that records packets but never answers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <windows.h>

#include "za_test/bridge_window.h"

namespace za_test {

// One replayed message as the handler saw it.
struct Seen {
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::string text; // text mode: what lParam pointed at, up to its NUL
};

class TargetWindows {
public:
    TargetWindows();

    HWND answering() const { return answeringWindow.hwnd(); }
    HWND silent() const { return silentWindow.hwnd(); }

    LRESULT result = 1;
    std::string answer; // empty: the text is left as it came
    std::vector<Seen> calls;
    const std::vector<PacketRecord> &packets() const { return answeringWindow.packets(); }
    const std::vector<PacketRecord> &silentPackets() const { return silentWindow.packets(); }

private:
    LRESULT handle(UINT msg, WPARAM wParam, LPARAM lParam);

    BridgeWindow answeringWindow;
    BridgeWindow silentWindow;
};

} // namespace za_test
