// A message-only window that speaks the bridge the way the infodriver client
// does: every WM_COPYDATA is recorded and handed to bridgeReceive with the
// low 16 bits of wParam as the sender; every other message goes to a handler
// of the test's choosing. A "silent" window records WM_COPYDATA but never
// answers it, like a target that does not speak the bridge.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace za_test {

struct PacketRecord {
    uint32_t dwData; // low 32 bits
    uint32_t cbData;
    std::string data;   // the cbData bytes as they arrived
    bool inSendMessage; // InSendMessage() while it was handled
};

class BridgeWindow {
public:
    using Handler = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;

    explicit BridgeWindow(Handler handler = {}, bool answersBridge = true);
    ~BridgeWindow();
    BridgeWindow(const BridgeWindow &) = delete;
    BridgeWindow &operator=(const BridgeWindow &) = delete;

    HWND hwnd() const { return window; }
    // The handle as it travels in packets: its low 16 bits.
    HWND shortHandle() const;
    const std::vector<PacketRecord> &packets() const { return received; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT msg, WPARAM wParam, LPARAM lParam);

    HWND window = nullptr;
    Handler handler;
    bool answersBridge;
    std::vector<PacketRecord> received;
};

} // namespace za_test
