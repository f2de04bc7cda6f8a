// Messages that reach the client from another process.
#include "client_fixture.h"
#include "peer.h"

namespace itest {
namespace {

// An address from another process is never followed: such a notification
// arrives with an empty text, such a text message is dropped. Through the
// bridge the texts arrive whole.
TEST_F(ClientTest, TextsFromAnotherProcessArriveOnlyThroughTheBridge)
{
    FakeDriver driver(5, timeline);
    kxInfodriver &c = connectedClient(5);

    EXPECT_EQ(runPeer("send-from-afar", c.getMessageWindow()), 0);
    dispatchAll();

    EXPECT_EQ(take(), (Entries{"onSlotNotify(5, 7, \"\")", "onSlotNotify(5, 8, \"from afar\")",
                               "onTextMessage(7, 5, \"over the bridge\", \"b\", \"c\")"}));
    EXPECT_TRUE(c.getEventQueue().empty());
}

} // namespace
} // namespace itest
