// The bridge's replay is the one way a text pointer from elsewhere becomes
// readable. A packet that the bridge does not replay must not lend that
// status to whatever else reaches the window meanwhile.
#include "client_fixture.h"
#include "vornwm32.h"

namespace infodriver_test {
namespace {

// Set before the sender thread starts and read only by it.
HWND clientWindow = nullptr;

// The sender's window: when the client's bridge answers a packet, it sends
// a slot notification whose text pointer was made in this thread.
LRESULT CALLBACK senderProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg != WM_COPYDATA)
        return DefWindowProcA(window, msg, wParam, lParam);
    static const char text[] = "elsewhere";
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(clientWindow, IFD_SLOT_NOTIFY, 9, reinterpret_cast<LPARAM>(text),
                        SMTO_NORMAL, 10000, &answer);
    return 1;
}

// One bridge packet carrying `message` in text mode.
void sendPacket(UINT message)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = senderProc;
    windowClass.lpszClassName = "bridgeReplayTestSender";
    RegisterClassA(&windowClass); // already there in a repeated run
    const HWND own = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                     nullptr, nullptr, nullptr);
    char data[bridgeTextSize] = "a packet text";
    COPYDATASTRUCT packet = {};
    packet.dwData = static_cast<ULONG_PTR>(message) << 16;
    packet.cbData = bridgeTextSize;
    packet.lpData = data;
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(clientWindow, WM_COPYDATA, reinterpret_cast<WPARAM>(own),
                        reinterpret_cast<LPARAM>(&packet), SMTO_NORMAL, 10000, &answer);
    DestroyWindow(own);
}

Entries notifications(const Entries &entries)
{
    Entries found;
    for (const std::string &entry : entries)
        if (entry.rfind("onSlotNotify", 0) == 0)
            found.push_back(entry);
    return found;
}

// A system message in a packet is refused by the bridge, which still
// answers the sender; a notification that the sender sends while the client
// waits for that answer comes directly from another thread, and its text
// pointer is not read. A replayed packet's own notification still is.
TEST_F(ClientTest, OnlyTheReplayedMessageReadsItsTextPointer)
{
    FakeDriver driver(5, timeline.driverLog());
    kxInfodriver &c = connectedClient(5);
    clientWindow = c.getMessageWindow();

    const struct {
        UINT packetMessage;
        Entries expected;
    } cases[] = {
        {WM_CLOSE, {"onSlotNotify(5, 9, \"\")"}},
        {WM_USER - 1, {"onSlotNotify(5, 9, \"\")"}},
        {IFD_SLOT_NOTIFY, {"onSlotNotify(5, 0, \"a packet text\")", "onSlotNotify(5, 9, \"\")"}},
    };
    for (const auto &row : cases) {
        EXPECT_TRUE(za_test::pumpWhileRunning([&] { sendPacket(row.packetMessage); }));
        za_test::servePending();
        EXPECT_EQ(notifications(take()), row.expected) << "packet message " << row.packetMessage;
    }
}

} // namespace
} // namespace infodriver_test
