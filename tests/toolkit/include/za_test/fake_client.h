// A client window in the test's own thread that records what a driver sends
// it and answers as configured; bridge packets are unpacked as the real
// client does, so texts arrive as pointers into the bridge's copy.
//
//   za_test::FakeClient c;
//   c.answers[IFD_SLOT_NOTIFY] = 1;
//   ... a driver sends to c.window() ...
//   EXPECT_EQ(c.received.at(0).text, "blue");
//
// In zaTestToolkitFakeClient, which links the bridge but not the client.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace za_test {

class FakeClient {
public:
    struct Received {
        UINT msg;
        WPARAM wParam;
        std::string text; // for IFD_SLOT_NOTIFY and IFD_TEXT_MESSAGE
    };

    FakeClient();
    ~FakeClient();
    FakeClient(const FakeClient &) = delete;
    FakeClient &operator=(const FakeClient &) = delete;

    HWND window() const { return window_; }
    uint16_t handle() const { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(window_)); }
    void destroy();

    // Messages received, bridge replies and system messages left out.
    std::vector<Received> received;
    // Answers by message number; 0 for the others.
    std::map<UINT, LRESULT> answers;
    // Runs inside the procedure after a message is recorded: what a client
    // may do while the driver waits for its answer.
    std::function<void(UINT msg)> during;

private:
    static LRESULT CALLBACK proc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
    HWND window_ = nullptr;
};

} // namespace za_test
