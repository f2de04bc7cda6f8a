// The message window's procedure: answers given at once, the event queue and
// its drain, and what is read through a text pointer.
#include <cstring>

#include "client_fixture.h"
#include "vornwm32.h"

namespace infodriver_test {
namespace {

// Sends synchronously, so the procedure runs inside the call and its return value is what the test
// checks.
LRESULT sendTo(kxInfodriver &c, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0)
{
    return SendMessageA(c.getMessageWindow(), msg, wParam, lParam);
}

// The text pointer is made in this thread, so the procedure follows it, unlike a pointer that
// arrives any other way.
LRESULT sendText(kxInfodriver &c, UINT msg, WPARAM wParam, const char *text)
{
    return sendTo(c, msg, wParam, reinterpret_cast<LPARAM>(text));
}

TEST_F(ClientTest, StateMessagesAndFlagQuestionsAreAnsweredAtOnce)
{
    struct Row {
        UINT msg;
        LRESULT result;
        int stateAfter;
        Entries entries;
    };
    const Row rows[] = {
        {IFD_ASK_FLAG_CLEAR, 0, 1, {}},
        {IFD_ASK_FLAG_SET, 1, 1, {}},
        {IFD_ENTER_STATE_2, 1, 2, {"onStateChange(5, 2)"}},
        {IFD_ENTER_STATE_1, 0, 1, {"onStateChange(5, 1)"}},
        {IFD_DRIVER_CLOSING, 0, 1, {"onDisconnected(5)"}},
        {IFD_LIBRARY_MESSAGE, 1, 1, {}}, // VEZOVO32 ordinal 1: the window exists
    };
    FakeDriver driver(5, timeline.driverLog());
    driver.answer(IFD_QUERY_STATUS, 1);
    kxInfodriver &c = connectedClient(5);
    for (const Row &row : rows) {
        SCOPED_TRACE(messageName(row.msg));
        // Every row starts from state 1, and take() drops that reset's entries, so each row shows
        // only its own message's effect.
        sendTo(c, IFD_ENTER_STATE_1);
        take();
        // Of these rows only IFD_ENTER_STATE_2 moves the state to 2; IFD_DRIVER_CLOSING reports a
        // disconnect yet leaves the state at 1, and the checks below show the driver window stays.
        EXPECT_EQ(sendTo(c, row.msg), row.result);
        EXPECT_EQ(c.getDriverState(), row.stateAfter);
        EXPECT_EQ(take(), row.entries);
        // None of them changes the connection.
        EXPECT_EQ(c.getDriverWindow(), driver.window());
        EXPECT_EQ(c.getTransportMode(), 2);
        EXPECT_EQ(c.getStateTwoAllowed(), 1);
    }
}

TEST_F(ClientTest, SetDriverWindowTakesAllOfWParam)
{
    kxInfodriver &c = makeClient();
    const WPARAM handle = 0x1234ABCD;

    // The handle 0x1234ABCD is taken whole, not cut to its low 16 bits as low16() would give,
    // 0xABCD.
    sendTo(c, IFD_SET_DRIVER_WINDOW, handle);

    EXPECT_EQ(reinterpret_cast<WPARAM>(c.getDriverWindow()), handle);
}

TEST_F(ClientTest, CopyDataIsAnsweredWithOneWhateverThePacketHolds)
{
    kxInfodriver &c = makeClient();
    // A null packet, one whose dwData carries BRIDGE_REPLY shifted up by 16 bits, and an empty one
    // all get the answer 1.
    COPYDATASTRUCT reply = {static_cast<ULONG_PTR>(BRIDGE_REPLY) << 16, 0, nullptr};
    COPYDATASTRUCT empty = {0, 0, nullptr};
    const COPYDATASTRUCT *packets[] = {nullptr, &reply, &empty};
    for (const COPYDATASTRUCT *packet : packets)
        EXPECT_EQ(sendTo(c, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(packet)), 1);
}

TEST_F(ClientTest, WindowLongZeroHoldsTheWholeClientAddress)
{
    kxInfodriver &c = makeClient();
    // Long 0 is how the static procedure finds the object it serves; the pointer-sized value is
    // compared whole.
    EXPECT_EQ(GetWindowLongPtrA(c.getMessageWindow(), 0), reinterpret_cast<LONG_PTR>(&c));
}

// A window whose long 0 is zero stands for the time before WM_CREATE.
TEST_F(ClientTest, WithoutAClientOnlyCopyDataAndLibraryMessagesAreHandled)
{
    WNDCLASSA windowClass = {};
    // DefWindowProcA never stores a client, so long 0 stays zero when messageWindowProc is then
    // called on this window directly.
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.cbWndExtra = sizeof(void *);
    windowClass.lpszClassName = "clientlessWindow";
    RegisterClassA(&windowClass);
    const HWND window = CreateWindowExA(0, "clientlessWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);

    const auto call = [&](UINT msg, LPARAM lParam = 0) {
        return kxInfodriver::messageWindowProc(window, msg, 0, lParam);
    };
    // With no client, flag questions, state messages and slot notifications are all answered 0;
    // only library messages and WM_COPYDATA get 1.
    EXPECT_EQ(call(IFD_ASK_FLAG_SET), 0);
    EXPECT_EQ(call(IFD_ENTER_STATE_2), 0);
    EXPECT_EQ(call(IFD_SLOT_NOTIFY, reinterpret_cast<LPARAM>("text")), 0);
    EXPECT_EQ(call(IFD_LIBRARY_MESSAGE), 1);
    EXPECT_EQ(call(WM_COPYDATA), 1);
    EXPECT_EQ(za_test::servePending(), 0); // nothing was queued, nothing posted
    EXPECT_EQ(take(), Entries{});

    DestroyWindow(window);
    UnregisterClassA("clientlessWindow", nullptr);
}

TEST_F(ClientTest, NotificationsArriveThroughTheDrainInArrivalOrder)
{
    FakeDriver driver(5, timeline.driverLog());
    kxInfodriver &c = connectedClient(5);

    // Each notification is answered 1 but only queued; its callback waits for the drain message
    // that follows.
    EXPECT_EQ(sendText(c, IFD_SLOT_NOTIFY, 1, "first"), 1);
    EXPECT_EQ(sendText(c, IFD_SLOT_NOTIFY, 2, "second"), 1);
    EXPECT_EQ(take(), Entries{}); // nothing inside the driver's send
    EXPECT_EQ(c.getEventQueue().size(), 2u);

    // One drain delivers every queued record in arrival order and counts each in getRxCount.
    ASSERT_TRUE(za_test::serveOne());
    EXPECT_EQ(take(), (Entries{"onSlotNotify(5, 1, \"first\")", "onSlotNotify(5, 2, \"second\")"}));
    EXPECT_EQ(c.getRxCount(), 2);

    ASSERT_TRUE(za_test::serveOne()); // the second drain message finds nothing
    EXPECT_EQ(take(), Entries{});
    EXPECT_FALSE(za_test::serveOne());
}

TEST_F(ClientTest, TextMessagesAreDeliveredOnlyWhenEveryFieldPasses)
{
    // 256 bytes: too long for any of the three text fields.
    const std::string tooLong(256, 'x');
    struct Row {
        std::string text;
        Entries entries;
    };
    // Fields, by the delivered rows: an ignored first field, the device, the workstation (12, this
    // test's), a text, a number from 1 to 65535 passed first to onTextMessage, then two texts;
    // quotes join words into one field, and fields past the seventh are ignored.
    const Row rows[] = {
        {"0 5 12 a 7 b c", {"onTextMessage(7, 5, \"a\", \"b\", \"c\")"}},
        {"x 5 12 'hello there' 7 a b", {"onTextMessage(7, 5, \"hello there\", \"a\", \"b\")"}},
        {"0 5 12 a 7 b c d e", {"onTextMessage(7, 5, \"a\", \"b\", \"c\")"}},
        {"0 +5 12 a 65535 b c", {"onTextMessage(65535, 5, \"a\", \"b\", \"c\")"}},
        {"0  5abc 12 a 7 b c", {"onTextMessage(7, 5, \"a\", \"b\", \"c\")"}},
        {"0 5 12 a 7 b", {}},
        {"", {}},
        {"0 6 12 a 7 b c", {}}, // another device within the limit: no trace
        {"0 5 13 a 7 b c", {}}, // another workstation
        {"0 0 12 a 7 b c", {diagnostic("Device Number of out range (less than 1)")}},
        {"0 9 12 a 7 b c", {diagnostic("Device Number of out range (> MAX_DEVICES)")}},
        {"0 -5 12 a 7 b c", {diagnostic("Device Number of out range (> MAX_DEVICES)")}},
        {"0 5 0 a 7 b c", {diagnostic("Workstation number invalid (< 1): 0")}},
        {"0 5 12 a 0 b c", {diagnostic("Workstation number invalid (< 1): 0")}},
        {"0 5 12 a 65536 b c", {diagnostic("Workstation number invalid (> MAX_WORKSTATIONS): 65536")}},
        {"0 5 12 " + tooLong + " 7 b c", {diagnostic("Note: string exceeds maximum: " + tooLong)}},
        {"0 5 12 a 7 " + tooLong + " c", {diagnostic("Note: string exceeds maximum: " + tooLong)}},
        {"0 5 12 a 7 b " + tooLong, {diagnostic("Note: string exceeds maximum: " + tooLong)}},
        // Numbers beyond the int range saturate rather than wrap: a
        // workstation field of 2^32 + 12 must not read as 12.
        {"0 5 4294967308 a 7 b c",
         {diagnostic("Workstation number invalid (> MAX_WORKSTATIONS): 2147483647")}},
        {"0 99999999999 12 a 7 b c", {diagnostic("Device Number of out range (> MAX_DEVICES)")}},
        {"0 5 12 a -99999999999 b c",
         {diagnostic("Workstation number invalid (> MAX_WORKSTATIONS): -2147483648")}},
    };
    FakeDriver driver(5, timeline.driverLog());
    // With 8 devices, device 9 is out of range while device 6 is in range yet not this client's,
    // so it is dropped without a trace.
    driver.answer(IFD_QUERY_MAX_DEVICES, 8);
    kxInfodriver &c = connectedClient(5);
    int delivered = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        // Every text message is answered 1, whatever its fields; only the drain decides whether it
        // is delivered.
        EXPECT_EQ(sendText(c, IFD_TEXT_MESSAGE, 0, row.text.c_str()), 1);
        za_test::servePending();
        EXPECT_EQ(take(), row.entries);
        // Only delivered text messages count toward getRxCount; dropped and rejected ones do not,
        // and none stays queued.
        if (!row.entries.empty() && row.entries[0].rfind("onTextMessage", 0) == 0)
            ++delivered;
        EXPECT_EQ(c.getRxCount(), delivered);
        EXPECT_TRUE(c.getEventQueue().empty());
    }
}

TEST_F(ClientTest, ABadTextMessageStopsTheDrainAndTheRestWait)
{
    FakeDriver driver(5, timeline.driverLog());
    kxInfodriver &c = connectedClient(5);
    sendText(c, IFD_SLOT_NOTIFY, 1, "before");
    // Three fields are too few, so this record stops the drain once it is taken off the queue.
    sendText(c, IFD_TEXT_MESSAGE, 0, "only three fields");
    sendText(c, IFD_SLOT_NOTIFY, 2, "after");

    ASSERT_TRUE(za_test::serveOne());
    EXPECT_EQ(take(), Entries{"onSlotNotify(5, 1, \"before\")"});
    ASSERT_EQ(c.getEventQueue().size(), 1u);
    EXPECT_EQ(c.getEventQueue().front().text, "after");

    // Each notification posted its own drain message: the second delivers "after", and one is left
    // to find an empty queue.
    ASSERT_TRUE(za_test::serveOne());
    EXPECT_EQ(take(), Entries{"onSlotNotify(5, 2, \"after\")"});
    EXPECT_EQ(za_test::servePending(), 1);
}

TEST_F(ClientTest, ANotificationArrivingDuringACallbackIsDeliveredByTheSameDrain)
{
    // The callback writes a slot; the driver notifies while the write waits.
    FakeDriver driver(5, timeline.driverLog());
    kxInfodriver &c = connectedClient(5);
    // While the write waits, the fake driver notifies the slot and text of that write back to the
    // client.
    driver.onReceive = [&](const Received &message) {
        if (message.msg == IFD_WRITE_SLOT)
            sendText(c, IFD_SLOT_NOTIFY, message.wParam, message.text.c_str());
    };
    callback.during = [&](const std::string &call) {
        if (call == "onSlotNotify(5, 1, \"first\")")
            c.updateSlot(9, "written", false);
    };
    sendText(c, IFD_SLOT_NOTIFY, 1, "first");
    sendText(c, IFD_SLOT_NOTIFY, 2, "second");

    // The record queued during the first callback goes to the end of the queue, so the same drain
    // delivers it after "second".
    ASSERT_TRUE(za_test::serveOne());

    EXPECT_EQ(take(), (Entries{"onSlotNotify(5, 1, \"first\")", carried(5, 9, "written", "library"),
                               "onSlotNotify(5, 2, \"second\")", "onSlotNotify(5, 9, \"written\")"}));
    // Three notifications posted three drain messages; the two left find nothing.
    EXPECT_EQ(za_test::servePending(), 2);
    EXPECT_EQ(take(), Entries{});
}

TEST_F(ClientTest, ANestedDrainNeverDeliversARecordTwice)
{
    FakeDriver driver(5, timeline.driverLog());
    kxInfodriver &c = connectedClient(5);
    // Each callback runs every pending drain message inside itself; those nested drains must not
    // deliver a record already being delivered.
    callback.during = [&](const std::string &) { za_test::servePending(); }; // a local message loop
    for (int slot = 1; slot <= 3; ++slot)
        sendText(c, IFD_SLOT_NOTIFY, slot, "t");

    za_test::servePending();

    EXPECT_EQ(take(), (Entries{"onSlotNotify(5, 1, \"t\")", "onSlotNotify(5, 2, \"t\")",
                               "onSlotNotify(5, 3, \"t\")"}));
    EXPECT_EQ(c.getRxCount(), 3);
}

TEST_F(ClientTest, WithoutACallbackDrainedRecordsAreDiscardedUncounted)
{
    // A client without a callback still takes records off the queue when it drains.
    kxInfodriver &c = makeClient(nullptr);
    sendText(c, IFD_SLOT_NOTIFY, 1, "lost");
    sendText(c, IFD_TEXT_MESSAGE, 0, "0 0 12 a 7 b c");

    za_test::servePending();

    EXPECT_TRUE(c.getEventQueue().empty());
    EXPECT_EQ(c.getRxCount(), 0);
    EXPECT_EQ(take(), Entries{}); // not even the text's checks run
}

TEST_F(ClientTest, NoCallbackOnceDestructionHasBegun)
{
    FakeDriver driver(5, timeline.driverLog());
    kxInfodriver &c = connectedClient(5);
    sendText(c, IFD_SLOT_NOTIFY, 1, "queued");

    // Destroying the client unregisters it from the driver and ends delivery: the queued
    // notification never reaches the callback.
    client.reset();
    za_test::servePending(); // the drain messages posted to the destroyed window

    EXPECT_EQ(take(), Entries{sent(5, "IFD_UNREGISTER", 0, 5)});
}

// How the text of a slot notification is read, by the way it arrived. A
// pointer is followed only when it was made in this thread; anything else
// counts as an empty text and the index still arrives.
TEST_F(ClientTest, TextPointersAreFollowedOnlyWhenMadeInThisThread)
{
    FakeDriver driver(5, timeline.driverLog());
    kxInfodriver &c = connectedClient(5);
    char packetText[bridgeTextSize] = "through the bridge";

    sendText(c, IFD_SLOT_NOTIFY, 1, "same thread");
    // An lParam of 0 gives an empty text, while the index 2 still arrives.
    sendTo(c, IFD_SLOT_NOTIFY, 2, 0);
    // Through the bridge the packet's text is replayed from this thread, so its pointer is
    // followed.
    bridgeSend(driver.window(), c.getMessageWindow(), IFD_SLOT_NOTIFY, 3,
               reinterpret_cast<LPARAM>(packetText), 0, 1);
    // A number packet's replay carries a number, not an address.
    bridgeSend(driver.window(), c.getMessageWindow(), IFD_SLOT_NOTIFY, 4, 0x1234, 0, 0);
    za_test::servePending();

    EXPECT_EQ(take(),
              (Entries{"onSlotNotify(5, 1, \"same thread\")", "onSlotNotify(5, 2, \"\")",
                       "onSlotNotify(5, 3, \"through the bridge\")", "onSlotNotify(5, 4, \"\")"}));
}

TEST_F(ClientTest, TwoClientsEachFindTheirOwnWindow)
{
    FakeDriver driver3(3, timeline.driverLog());
    FakeDriver driver4(4, timeline.driverLog());
    za_test::RecordingCallback other(za_test::RecordingCallback::Style::Calls, intoTimeline());
    // Both clients pass the same name, yet the class names checked below differ, so each registers
    // a window class of its own.
    kxInfodriver first(&callback, "kxInfodriver");
    kxInfodriver second(&other, "kxInfodriver");
    // connect answers false when a driver is found, the reverse of the failed connect in the write
    // tests.
    EXPECT_FALSE(first.connect(3, 2, 0));
    EXPECT_FALSE(second.connect(4, 2, 0));
    take();

    char firstClass[256] = {}, secondClass[256] = {};
    GetClassNameA(first.getMessageWindow(), firstClass, sizeof firstClass);
    GetClassNameA(second.getMessageWindow(), secondClass, sizeof secondClass);
    EXPECT_STRNE(firstClass, secondClass);
    EXPECT_NE(first.getMessageWindow(), second.getMessageWindow());

    // Each driver notifies the window that registered with it.
    SendMessageA(reinterpret_cast<HWND>(driver3.received.at(0).wParam), IFD_SLOT_NOTIFY, 1,
                 reinterpret_cast<LPARAM>("to three"));
    SendMessageA(reinterpret_cast<HWND>(driver4.received.at(0).wParam), IFD_SLOT_NOTIFY, 2,
                 reinterpret_cast<LPARAM>("to four"));
    // A state message is answered at once, so its callback comes before the two notifications,
    // which wait for the drain.
    SendMessageA(second.getMessageWindow(), IFD_ENTER_STATE_2, 0, 0);
    za_test::servePending();

    EXPECT_EQ(take(), (Entries{"onStateChange(4, 2)", "onSlotNotify(3, 1, \"to three\")",
                               "onSlotNotify(4, 2, \"to four\")"}));
    // The first client never got a state message, so its state is still 0.
    EXPECT_EQ(first.getDriverState(), 0);
    EXPECT_EQ(second.getDriverState(), 2);
}

} // namespace
} // namespace infodriver_test
