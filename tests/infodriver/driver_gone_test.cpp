// A driver that goes without its closing notice (killed): the next write
// finds its window gone, and the application hears of it as of a closing
// driver, once.
#include "client_fixture.h"

namespace infodriver_test {
namespace {

TEST_F(ClientTest, AWriteThatFindsTheDriverGoneReportsItOnce)
{
    struct Row {
        const char *name;
        int mode;
        bool closingNoticeFirst;
        Entries afterFirstWrite;
    };
    const Row rows[] = {
        {"library, killed", 2, false, {"onDisconnected(5)"}},
        {"bridge, killed", 1, false, {"onDisconnected(5)"}},
        // Already told by the driver itself: not told again.
        {"library, closed and then gone", 2, true, {}},
        {"bridge, closed and then gone", 1, true, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeDriver driver(5, timeline.driverLog());
        kxInfodriver &c = connectedClient(5, row.mode);
        EXPECT_FALSE(c.updateSlot(1, "blue", false));
        take(); // a living driver: the write only

        if (row.closingNoticeFirst) {
            SendMessageA(c.getMessageWindow(), IFD_DRIVER_CLOSING, 0, 0);
            EXPECT_EQ(take(), Entries{"onDisconnected(5)"});
        }
        const HWND gone = driver.window();
        driver.destroy();

        EXPECT_FALSE(c.updateSlot(2, "pink", false));
        EXPECT_EQ(take(), row.afterFirstWrite);
        EXPECT_FALSE(c.updateSlot(3, "pink", false));
        EXPECT_EQ(take(), Entries{});
        // Nothing else changes, as after the closing notice.
        EXPECT_EQ(c.getTxCount(), 3);
        EXPECT_EQ(c.getDriverWindow(), gone);
        EXPECT_EQ(c.getTransportMode(), row.mode);

        client.reset(); // and nothing during destruction
        EXPECT_EQ(take(), Entries{});
    }
}

TEST_F(ClientTest, EachNewDriverThatGoesIsReportedOnce)
{
    kxInfodriver &c = makeClient();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        FakeDriver driver(5, timeline.driverLog());
        ASSERT_FALSE(c.connect(5, 2, 0));
        driver.destroy();
        take();
        c.updateSlot(1, "blue", false);
        c.updateSlot(2, "blue", false);
        EXPECT_EQ(take(), Entries{"onDisconnected(5)"});
    }
}

TEST_F(ClientTest, WritesWithoutADriverWindowReportNothing)
{
    kxInfodriver &c = makeClient();
    EXPECT_TRUE(c.connect(5, 2, 0)); // no driver: a failed connect
    take();
    EXPECT_FALSE(c.updateSlot(1, "blue", false));
    EXPECT_EQ(take(), Entries{});
}

// The application closes its window from onDisconnected; the report is the
// last thing the write does, so even a callback that deletes the client
// leaves nothing behind that touches it (AddressSanitizer would tell).
TEST_F(ClientTest, TheReportOfAGoneDriverIsTheLastThingAWriteDoes)
{
    for (const int mode : {2, 1}) {
        SCOPED_TRACE(mode);
        FakeDriver driver(5, timeline.driverLog());
        kxInfodriver &c = connectedClient(5, mode);
        driver.destroy();
        callback.during = [this](const std::string &call) {
            if (call.rfind("onDisconnected", 0) == 0)
                client.reset();
        };
        EXPECT_FALSE(c.updateSlot(2, "pink", false));
        callback.during = nullptr;
        EXPECT_EQ(client, nullptr);
        EXPECT_EQ(take(), Entries{"onDisconnected(5)"});
    }
}

} // namespace
} // namespace infodriver_test
