// Messages that reach the client from another thread or process.
#include "client_fixture.h"
#include "za_test/remote_sender.h"

namespace infodriver_test {
namespace {

// An address from another process is never followed: such a notification
// arrives with an empty text, such a text message is dropped. Through the
// bridge the texts arrive whole.
TEST_F(ClientTest, TextsFromAnotherProcessArriveOnlyThroughTheBridge)
{
    FakeDriver driver(5, timeline.driverLog());
    kxInfodriver &c = connectedClient(5);

    EXPECT_EQ(za_test::runRemoteSender("send-from-afar", c.getMessageWindow()), 0);
    za_test::servePending();

    EXPECT_EQ(take(), (Entries{"onSlotNotify(5, 7, \"\")", "onSlotNotify(5, 8, \"from afar\")",
                               "onTextMessage(7, 5, \"over the bridge\", \"b\", \"c\")"}));
    EXPECT_TRUE(c.getEventQueue().empty());
}

// Even within the process, a pointer from another thread is not followed:
// the rule does not depend on whether the address happens to be valid here.
TEST_F(ClientTest, TextsFromAnotherThreadAreNotRead)
{
    FakeDriver driver(5, timeline.driverLog());
    kxInfodriver &c = connectedClient(5);
    const HWND window = c.getMessageWindow();
    DWORD_PTR answer = 0;
    EXPECT_TRUE(za_test::pumpWhileRunning([&] {
        // Bounded, so that joining can never hang the test.
        SendMessageTimeoutA(window, IFD_SLOT_NOTIFY, 3, reinterpret_cast<LPARAM>("elsewhere"),
                            SMTO_NORMAL, 10000, &answer);
    }));
    za_test::servePending();

    EXPECT_EQ(answer, 1u);
    EXPECT_EQ(take(), Entries{"onSlotNotify(5, 3, \"\")"});
}

} // namespace
} // namespace infodriver_test
