// connect and disconnect: the handshake message by message, the limit and
// status answers, re-connecting and leaving.
#include <climits>

#include "client_fixture.h"

namespace infodriver_test {
namespace {

// Every query gets a distinct answer so each one can be told apart in the getters. A false result
// from connect is what the tests take as an attached driver.
TEST_F(ClientTest, HandshakeSendsEveryMessageInOrder)
{
    FakeDriver driver(3, timeline.driverLog());
    driver.answer(IFD_QUERY_MAX_DEVICES, 8);
    driver.answer(IFD_QUERY_MAX_SLOTS, 100);
    driver.answer(IFD_QUERY_LIMIT_C052, 7);
    driver.answer(IFD_QUERY_LIMIT_C05B, 4);
    driver.answer(IFD_QUERY_STATUS, 1);
    kxInfodriver &c = makeClient();

    EXPECT_FALSE(c.connect(3, 2, 99));

    // The registration carries the client's message window cut by low16, with the device number as
    // the last argument.
    const WPARAM self = low16(c.getMessageWindow());
    // The order is the handle line, then the registration, then the four limit queries.
    // onConnected comes before the status query, whose answer leads to onStateChange.
    EXPECT_EQ(take(), (Entries{
                          handleLineEntry(3, driver.window()),
                          sent(3, "IFD_REGISTER_LIBRARY", self, 3),
                          sent(3, "IFD_QUERY_MAX_DEVICES", 0, 0),
                          sent(3, "IFD_QUERY_MAX_SLOTS", 0, 0),
                          sent(3, "IFD_QUERY_LIMIT_C052", 0, 0),
                          sent(3, "IFD_QUERY_LIMIT_C05B", 0, 0),
                          "onConnected(3)",
                          sent(3, "IFD_QUERY_STATUS", 0, 0),
                          "onStateChange(3, 1)",
                      }));
    EXPECT_EQ(c.getDriverWindow(), driver.window());
    EXPECT_EQ(c.getTransportMode(), 2);
    EXPECT_EQ(c.getDevice(), 3);
    EXPECT_EQ(c.getDriverState(), 1);
    EXPECT_EQ(c.getMaxDevices(), 8);
    EXPECT_EQ(c.getMaxSlots(), 100);
    EXPECT_EQ(c.getLimitC052(), 7);
    EXPECT_EQ(c.getLimitC05B(), 4);
}

// Modes 1 and 2 pick the registration message. Any other mode sends none, yet the queries still
// follow and the mode is stored unchanged.
TEST_F(ClientTest, RegistrationFollowsTheTransportMode)
{
    struct Row {
        int mode;
        const char *registration; // null: none is sent
    };
    const Row rows[] = {
        {1, "IFD_REGISTER_COPYDATA"},
        {2, "IFD_REGISTER_LIBRARY"},
        {0, nullptr},
        {7, nullptr},
    };
    FakeDriver driver(3, timeline.driverLog());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        kxInfodriver &c = makeClient();
        EXPECT_FALSE(c.connect(3, row.mode, 0));
        Entries expected{handleLineEntry(3, driver.window())};
        if (row.registration)
            expected.push_back(sent(3, row.registration, low16(c.getMessageWindow()), 3));
        for (const char *query : {"IFD_QUERY_MAX_DEVICES", "IFD_QUERY_MAX_SLOTS",
                                  "IFD_QUERY_LIMIT_C052", "IFD_QUERY_LIMIT_C05B"})
            expected.push_back(sent(3, query, 0, 0));
        expected.push_back("onConnected(3)");
        expected.push_back(sent(3, "IFD_QUERY_STATUS", 0, 0));
        expected.push_back("onStateChange(3, 0)");
        EXPECT_EQ(take(), expected);
        EXPECT_EQ(c.getTransportMode(), row.mode);
        // Deleting the attached client sends an unregistration; it is discarded so the next row
        // starts empty.
        client.reset();
        take(); // the unregistration of the deletion
    }
}

// In each row all four queries get the same answer. An answer of 0 keeps the defaults: INT_MAX for
// three limits and 10 for C05B. Any other value, negative ones included, is taken as given.
TEST_F(ClientTest, LimitAnswersOfZeroKeepTheDefaults)
{
    struct Row {
        LRESULT answer;
        int maxDevices, maxSlots, limitC052, limitC05B;
    };
    const Row rows[] = {
        {0, INT_MAX, INT_MAX, INT_MAX, 10},
        {5, 5, 5, 5, 5},
        {-1, -1, -1, -1, -1},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        // Answers are 32-bit values, whatever the width of LRESULT.
        {static_cast<LRESULT>(0x100000005LL), 5, 5, 5, 5},
    };
    FakeDriver driver(3, timeline.driverLog());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.answer);
        for (UINT query : {IFD_QUERY_MAX_DEVICES, IFD_QUERY_MAX_SLOTS, IFD_QUERY_LIMIT_C052,
                           IFD_QUERY_LIMIT_C05B})
            driver.answer(query, row.answer);
        kxInfodriver &c = makeClient();
        EXPECT_FALSE(c.connect(3, 2, 0));
        EXPECT_EQ(c.getMaxDevices(), row.maxDevices);
        EXPECT_EQ(c.getMaxSlots(), row.maxSlots);
        EXPECT_EQ(c.getLimitC052(), row.limitC052);
        EXPECT_EQ(c.getLimitC05B(), row.limitC05B);
    }
}

TEST_F(ClientTest, StatusAnswerGivesTheDriverState)
{
    struct Row {
        LRESULT status;
        int state;
    };
    // Statuses 1 and 2 pass through and 3 maps to 2. Every other value shown, 0, 4, 7 and -1,
    // becomes state 0.
    const Row rows[] = {{1, 1}, {2, 2}, {3, 2}, {0, 0}, {4, 0}, {7, 0}, {-1, 0}};
    FakeDriver driver(3, timeline.driverLog());
    for (const Row &row : rows) {
        SCOPED_TRACE(row.status);
        driver.answer(IFD_QUERY_STATUS, row.status);
        kxInfodriver &c = makeClient();
        // Clears older entries so back() below is this connect's last entry.
        take();
        EXPECT_FALSE(c.connect(3, 2, 0));
        EXPECT_EQ(c.getDriverState(), row.state);
        // The state reported to the callback matches the stored state.
        EXPECT_EQ(take().back(), "onStateChange(3, " + std::to_string(row.state) + ")");
    }
}

// The window is named for device 9, so the lookup for device 3 fails, yet as a top-level window it
// still receives the broadcast registration. connect answers true, and no query follows.
TEST_F(ClientTest, WithoutADriverWindowTheRegistrationIsBroadcastAndNothingFollows)
{
    FakeDriver other(9, timeline.driverLog()); // a top-level window that hears the broadcast
    kxInfodriver &c = makeClient();

    EXPECT_TRUE(c.connect(3, 2, 0));

    EXPECT_EQ(take(), (Entries{
                          handleLineEntry(3, nullptr),
                          sent(9, "IFD_REGISTER_LIBRARY", low16(c.getMessageWindow()), 3),
                      }));
    EXPECT_EQ(c.getDriverWindow(), nullptr);
    EXPECT_EQ(c.getTransportMode(), 2);
    EXPECT_EQ(c.getDevice(), 3);
}

// The registration's wParam is the client's message window, so the driver can send
// IFD_SET_DRIVER_WINDOW straight back while connect is still in the registration.
TEST_F(ClientTest, ADriverThatNamesItsWindowDuringTheRegistrationIsAttached)
{
    FakeDriver driver(9, timeline.driverLog()); // found only through the broadcast
    driver.onReceive = [&](const Received &message) {
        if (message.msg == IFD_REGISTER_LIBRARY)
            SendMessageA(reinterpret_cast<HWND>(message.wParam), IFD_SET_DRIVER_WINDOW,
                         reinterpret_cast<WPARAM>(driver.window()), 0);
    };
    kxInfodriver &c = makeClient();

    EXPECT_FALSE(c.connect(3, 2, 0));

    const Entries entries = take();
    ASSERT_GE(entries.size(), 3u);
    // Entries 0 and 1 are the empty handle line and the broadcast. The first query already goes to
    // the window named during the registration.
    EXPECT_EQ(entries[2], sent(9, "IFD_QUERY_MAX_DEVICES", 0, 0));
    EXPECT_EQ(entries.back(), "onStateChange(3, 0)");
    EXPECT_EQ(c.getDriverWindow(), driver.window());
}

// The redirect arrives inside the first query, so that query went to driver 3 and everything after
// it goes to driver 8.
TEST_F(ClientTest, SetDriverWindowDuringAQueryRedirectsTheLaterOnes)
{
    FakeDriver first(3, timeline.driverLog());
    FakeDriver second(8, timeline.driverLog());
    first.onReceive = [&](const Received &message) {
        if (message.msg == IFD_QUERY_MAX_DEVICES)
            SendMessageA(client->getMessageWindow(), IFD_SET_DRIVER_WINDOW,
                         reinterpret_cast<WPARAM>(second.window()), 0);
    };
    kxInfodriver &c = makeClient();

    EXPECT_FALSE(c.connect(3, 2, 0));

    const Entries entries = take();
    // The first two entries are skipped: the handle line and the registration.
    EXPECT_EQ(Entries(entries.begin() + 2, entries.end()),
              (Entries{sent(3, "IFD_QUERY_MAX_DEVICES", 0, 0), sent(8, "IFD_QUERY_MAX_SLOTS", 0, 0),
                       sent(8, "IFD_QUERY_LIMIT_C052", 0, 0), sent(8, "IFD_QUERY_LIMIT_C05B", 0, 0),
                       "onConnected(3)", sent(8, "IFD_QUERY_STATUS", 0, 0), "onStateChange(3, 0)"}));
}

TEST_F(ClientTest, ReconnectingFirstLeavesALivingOldDriver)
{
    FakeDriver oldDriver(4, timeline.driverLog());
    FakeDriver newDriver(5, timeline.driverLog());
    kxInfodriver &c = connectedClient(4);

    EXPECT_FALSE(c.connect(5, 2, 0));

    const Entries entries = take();
    ASSERT_GE(entries.size(), 4u);
    // The old driver gets IFD_UNREGISTER with its device, the application hears onDisconnected(4),
    // and only then does the new lookup begin.
    EXPECT_EQ(Entries(entries.begin(), entries.begin() + 4),
              (Entries{sent(4, "IFD_UNREGISTER", 0, 4), "onDisconnected(4)",
                       handleLineEntry(5, newDriver.window()),
                       sent(5, "IFD_REGISTER_LIBRARY", low16(c.getMessageWindow()), 5)}));
    EXPECT_EQ(c.getDriverWindow(), newDriver.window());
}

TEST_F(ClientTest, ReconnectingAfterTheOldDriverVanishedLeavesNothing)
{
    auto oldDriver = std::make_unique<FakeDriver>(4, timeline.driverLog());
    FakeDriver newDriver(5, timeline.driverLog());
    kxInfodriver &c = connectedClient(4);
    oldDriver.reset();

    EXPECT_FALSE(c.connect(5, 2, 0));

    // A destroyed old window gets no unregistration and no onDisconnected, so the new handle line
    // comes first.
    EXPECT_EQ(take().front(), handleLineEntry(5, newDriver.window()));
}

// The first disconnect answers false and clears window, mode and state but keeps the device. A
// second one answers true and sends nothing.
TEST_F(ClientTest, DisconnectLeavesOnceThenOnlyClearsTheState)
{
    FakeDriver driver(4, timeline.driverLog());
    driver.answer(IFD_QUERY_STATUS, 2);
    kxInfodriver &c = connectedClient(4);

    EXPECT_FALSE(c.disconnect());
    EXPECT_EQ(take(), (Entries{sent(4, "IFD_UNREGISTER", 0, 4), "onDisconnected(4)"}));
    EXPECT_EQ(c.getDriverWindow(), nullptr);
    EXPECT_EQ(c.getTransportMode(), 0);
    EXPECT_EQ(c.getDriverState(), 0);
    EXPECT_EQ(c.getDevice(), 4);

    EXPECT_TRUE(c.disconnect());
    EXPECT_EQ(take(), Entries{});
}

TEST_F(ClientTest, DisconnectFromAVanishedDriverKeepsTheStaleHandle)
{
    auto driver = std::make_unique<FakeDriver>(4, timeline.driverLog());
    driver->answer(IFD_QUERY_STATUS, 1);
    kxInfodriver &c = connectedClient(4);
    const HWND stale = driver->window();
    driver.reset();

    // With the window gone, disconnect answers true and sends nothing. It resets the state but
    // leaves the old handle and the mode in place.
    EXPECT_TRUE(c.disconnect());

    EXPECT_EQ(take(), Entries{});
    EXPECT_EQ(c.getDriverState(), 0);
    EXPECT_EQ(c.getDriverWindow(), stale);
    EXPECT_EQ(c.getTransportMode(), 2);
}

// Deleting the client never calls onDisconnected. It sends IFD_UNREGISTER only when the attached
// driver window still exists.
TEST_F(ClientTest, DeletionUnregistersFromALivingDriverOnlyAndCallsNoCallback)
{
    enum class Before { attached, driverVanished, neverConnected };
    struct Row {
        Before before;
        bool unregisters;
    };
    const Row rows[] = {
        {Before::attached, true},
        {Before::driverVanished, false},
        {Before::neverConnected, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(static_cast<int>(row.before));
        auto driver = std::make_unique<FakeDriver>(4, timeline.driverLog());
        if (row.before == Before::neverConnected)
            makeClient();
        else
            connectedClient(4);
        if (row.before == Before::driverVanished)
            driver.reset();

        client.reset();

        EXPECT_EQ(take(), row.unregisters ? Entries{sent(4, "IFD_UNREGISTER", 0, 4)} : Entries{});
    }
}

TEST_F(ClientTest, DeletionUnregistersTheWindowClass)
{
    kxInfodriver &c = makeClient();
    char className[256] = {};
    ASSERT_GT(GetClassNameA(c.getMessageWindow(), className, sizeof className), 0);

    client.reset();

    // The deletion has already unregistered the client's class, so this second unregistration must
    // fail.
    EXPECT_FALSE(UnregisterClassA(className, nullptr)); // already gone
}

} // namespace
} // namespace infodriver_test
