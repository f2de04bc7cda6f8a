// A bridge packet stays as it was sent for as long as its receiver handles
// it, even when the receiver (or a retrying transport) runs another bridge
// exchange of this process first: the bridge's one TransferBlock must not be
// what travels.
#include <cstring>

#include "client_fixture.h"
#include "vornwm32.h"

namespace infodriver_test {
namespace {

struct Seen {
    ULONG_PTR dwData = 0;
    DWORD cbData = 0;
    std::string text;
    bool hadData = false;
};
Seen seen;
HWND elsewhere = nullptr; // the target of the nested exchange

// Receives a packet, runs a bridge exchange of its own, and only then reads
// what it received.
LRESULT CALLBACK nestingReceiver(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg != WM_COPYDATA)
        return DefWindowProcA(window, msg, wParam, lParam);
    const auto *packet = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
    char other[bridgeTextSize] = "nested";
    bridgeSend(window, elsewhere, IFD_TEXT_MESSAGE, 7, reinterpret_cast<LPARAM>(other), 0, 1);
    seen.dwData = packet->dwData;
    seen.cbData = packet->cbData;
    seen.hadData = packet->lpData != nullptr;
    if (packet->lpData)
        seen.text.assign(static_cast<const char *>(packet->lpData),
                         strnlen(static_cast<const char *>(packet->lpData), packet->cbData));
    return 1;
}

HWND messageWindow(const char *className, WNDPROC procedure)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = procedure;
    windowClass.lpszClassName = className;
    RegisterClassA(&windowClass); // already there in a repeated run
    return CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

TEST_F(ClientTest, APacketIsUnchangedByABridgeExchangeDuringItsHandling)
{
    const HWND receiver = messageWindow("bridgeLifetimeReceiver", nestingReceiver);
    elsewhere = messageWindow("bridgeLifetimeElsewhere", DefWindowProcA);
    const HWND sender = messageWindow("bridgeLifetimeSender", DefWindowProcA);
    ASSERT_TRUE(receiver && elsewhere && sender);

    for (const int isText : {1, 0}) {
        SCOPED_TRACE(isText ? "text mode" : "number mode");
        seen = Seen{};
        char text[bridgeTextSize] = "blue";
        const LPARAM lParam = isText ? reinterpret_cast<LPARAM>(text) : 0x1234;
        bridgeSend(sender, receiver, IFD_WRITE_SLOT, 5, lParam, 0, isText);

        EXPECT_EQ(seen.dwData, (static_cast<ULONG_PTR>(IFD_WRITE_SLOT) << 16) | 5u);
        EXPECT_EQ(seen.cbData, isText ? bridgeTextSize : bridgeNumberSize);
        EXPECT_TRUE(seen.hadData);
        EXPECT_EQ(seen.text, isText ? "blue" : "00001234");
    }
    DestroyWindow(sender);
    DestroyWindow(elsewhere);
    DestroyWindow(receiver);
}

} // namespace
} // namespace infodriver_test
