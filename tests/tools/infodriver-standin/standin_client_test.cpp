// The real infodriver client of this process against the stand-in program in
// another process, through both transports: the cross-process half of the
// client's acceptance. The same cases run on Linux (our layer) and on
// Windows (the system).
#include "standin_client_fixture.h"

#include "za_test/debug_capture.h"
#include "za_test/fake_client.h"

#include "kxInfodriverProtocol.h"

namespace tools_test {
namespace {

TEST_F(StandinWithClient, SlotsOneToHundredLandInTheTableInBothModes)
{
    for (const auto &m : modes) {
        SCOPED_TRACE(m.word);
        // The capture is scoped to one iteration, so it holds only this connect's handle line,
        // printed with all 32 bits of the handle.
        za_test::DebugCapture capture;
        recorder.calls.clear();
        ASSERT_NO_FATAL_FAILURE(connect(m.mode));
        const HWND driver = driverWindow();
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(client->getDriverWindow(), driver);
        EXPECT_EQ(capture.text(),
                  "kxInfodriver: Handle for Infodriver " + deviceText + " is " + hex32(driver));
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{"connected " + deviceText,
                                                            "state " + deviceText + " 1"}));

        recorder.calls.clear();
        // updateSlot, like connect, returns false on success.
        for (unsigned i = 1; i <= 100; ++i)
            ASSERT_FALSE(client->updateSlot(i, m.colour, false)) << i;
        EXPECT_EQ(client->getTxCount(), 100);
        std::vector<std::string> table = {"ok dump 100"};
        for (int i = 1; i <= 100; ++i)
            table.push_back("slot " + std::to_string(i) + " \"" + m.colour + "\"");
        EXPECT_EQ(listing("dump"), table);

        // Every write came back as a notification, in order.
        ASSERT_TRUE(za_test::pumpUntil([&] { return recorder.calls.size() >= 100; }))
            << recorder.calls.size();
        for (int i = 1; i <= 100; ++i)
            EXPECT_EQ(recorder.calls[i - 1], slotCall(i, m.colour));
        client.reset();
        EXPECT_EQ(command("wait clients 0 5000"), "ok wait clients 0");
    }
    // The writes went by the transport each mode names.
    const std::string text = log();
    // wParam 0x64 is slot 100. One line per transport is looked for, told apart by the colour each
    // mode wrote.
    EXPECT_NE(text.find("IFD_WRITE_SLOT wParam=0x64 via VEZOVO32: slot 100 \"blue\": stored"),
              std::string::npos);
    EXPECT_NE(text.find("IFD_WRITE_SLOT wParam=0x64 via bridge from " + handle +
                        ": slot 100 \"pink\": stored"),
              std::string::npos);
}

TEST_F(StandinWithClient, ConnectsInBothModesWithTheAnswersTheUserSet)
{
    EXPECT_EQ(command("limit max-slots 250"), "ok limit max-slots 250");
    EXPECT_EQ(command("status 3"), "ok status 3");
    for (const auto &m : modes) {
        SCOPED_TRACE(m.word);
        recorder.calls.clear();
        ASSERT_NO_FATAL_FAILURE(connect(m.mode));
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{"connected " + deviceText,
                                                            "state " + deviceText + " 2"}));
        EXPECT_EQ(client->getDriverWindow(), driverWindow());
        EXPECT_EQ(client->getMaxDevices(), 255);
        EXPECT_EQ(client->getMaxSlots(), 250);
        EXPECT_EQ(client->getLimitC052(), 1024);
        EXPECT_EQ(client->getLimitC05B(), 10);
        EXPECT_EQ(client->getDriverState(), 2);
        // The client appears under the low 16 bits of its window handle and the word for its mode.
        const std::vector<std::string> clients = {
            "ok clients 1", "client " + handle + " mode=" + m.word + " device=" + deviceText};
        EXPECT_EQ(listing("clients"), clients);
        client.reset();
        EXPECT_EQ(command("wait clients 0 5000"), "ok wait clients 0");
    }
    const std::string text = log();
    // Each mode connected once, so the log must hold both kinds of registration and every query
    // answer.
    for (const char *line :
         {"IFD_REGISTER_LIBRARY from ", "IFD_REGISTER_COPYDATA from ",
          "IFD_QUERY_MAX_DEVICES: answered 255", "IFD_QUERY_MAX_SLOTS: answered 250",
          "IFD_QUERY_LIMIT_C052: answered 1024", "IFD_QUERY_LIMIT_C05B: answered 10",
          "IFD_QUERY_STATUS: answered 3"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(StandinWithClient, NotificationsAndTextMessagesReachTheCallbackInBothModes)
{
    for (const auto &m : modes) {
        SCOPED_TRACE(m.word);
        ASSERT_NO_FATAL_FAILURE(connect(m.mode));
        recorder.calls.clear();
        // Each command's reply ends with the number of clients and each client's answer, keyed by
        // the low 16 bits of its handle.
        const std::string one = " clients=1 " + handle + "=";
        EXPECT_EQ(command("notify 7 green leaf"), "ok notify 7" + one + "1");
        EXPECT_EQ(command("text x " + deviceText + " 12 'hello there' 7 a b"), "ok text" + one + "1");
        ASSERT_TRUE(za_test::pumpUntil([&] { return recorder.calls.size() >= 2; }));
        EXPECT_EQ(recorder.calls,
                  (std::vector<std::string>{slotCall(7, "green leaf"),
                                            "text 7 " + deviceText + " [hello there] [a] [b]"}));
        // The state callback is checked without pumping, because it has already been delivered by
        // the time the command returns.
        EXPECT_EQ(command("state 2"), "ok state 2" + one + "1");
        EXPECT_EQ(recorder.calls.back(), "state " + deviceText + " 2");
        client.reset();
    }
}

// What the client makes of each kind: a text for another workstation is taken
// and dropped, an empty notification delivered, flag questions, states and a
// new driver window answered at once.
TEST_F(StandinWithClient, AnotherWorkstationsTextIsDroppedAndAsksStatesAndWindowAnswered)
{
    connect(2);
    recorder.calls.clear();
    const std::string one = " clients=1 " + handle + "=";
    EXPECT_EQ(command("notify 7 green leaf"), "ok notify 7" + one + "1");
    EXPECT_EQ(command("text x " + deviceText + " 12 'hello there' 7 a b"), "ok text" + one + "1");
    // For another workstation: queued (answer 1), then dropped by the client.
    EXPECT_EQ(command("text x " + deviceText + " 13 other 7 a b"), "ok text" + one + "1");
    EXPECT_EQ(command("notify 8 \"\""), "ok notify 8" + one + "1");
    // Only three calls arrive: the text for the other workstation never reaches the callback.
    ASSERT_TRUE(za_test::pumpUntil([&] { return recorder.calls.size() >= 3; }));
    const std::vector<std::string> queued = {slotCall(7, "green leaf"),
                                             "text 7 " + deviceText + " [hello there] [a] [b]",
                                             slotCall(8, "")};
    EXPECT_EQ(recorder.calls, queued);

    recorder.calls.clear();
    // The number after "=" is the value the client returned. The ask commands make no callback, so
    // only the two state changes are recorded.
    EXPECT_EQ(command("ask-clear"), "ok ask-clear" + one + "0");
    EXPECT_EQ(command("ask-set"), "ok ask-set" + one + "1");
    EXPECT_EQ(command("state 2"), "ok state 2" + one + "1");
    EXPECT_EQ(command("state 1"), "ok state 1" + one + "0");
    EXPECT_EQ(command("set-window 0x1234"), "ok set-window 0x1234" + one + "0");
    // The new driver window is visible at once, without pumping.
    EXPECT_EQ(client->getDriverWindow(), reinterpret_cast<HWND>(uintptr_t(0x1234)));
    const std::vector<std::string> states = {"state " + deviceText + " 2",
                                             "state " + deviceText + " 1"};
    EXPECT_EQ(recorder.calls, states);
}

TEST_F(StandinWithClient, ClosingNoticeReachesOnDisconnectedInBothModes)
{
    const std::vector<std::string> once = {"disconnected " + deviceText};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.word);
        ASSERT_NO_FATAL_FAILURE(connect(m.mode));
        recorder.calls.clear();
        // The closing notice reaches onDisconnected synchronously and exactly once, and the client
        // answers 0.
        EXPECT_EQ(command("closing"), "ok closing clients=1 " + handle + "=0");
        EXPECT_EQ(recorder.calls, once);
        client.reset();
    }
}

TEST_F(StandinWithClient, QuitSendsTheClosingNoticeAndEndsWithTheTable)
{
    connect(1);
    recorder.calls.clear();
    EXPECT_EQ(command("closing"), "ok closing clients=1 " + handle + "=0");
    const std::vector<std::string> once = {"disconnected " + deviceText};
    EXPECT_EQ(recorder.calls, once);

    // quit sends it too, then the program ends with its table; the client
    // reports the end once.
    recorder.calls.clear();
    standin->write("quit\n");
    // No slots were written, so the table printed at exit is empty, and the exit code is 0.
    EXPECT_EQ(standin->readLine(), "ok quit");
    EXPECT_EQ(standin->readLine(), "table 0");
    EXPECT_EQ(standin->wait(), 0);
    EXPECT_EQ(recorder.calls, once);
    EXPECT_NE(log().find("closing notice sent: clients=1 " + handle + "=0"), std::string::npos);
}

TEST_F(StandinWithClient, DeletingTheClientUnregistersIt)
{
    connect(2);
    // A timeout of 0 checks that the registration has already been seen.
    EXPECT_EQ(command("wait clients 1 0"), "ok wait clients 1");
    client.reset();
    EXPECT_NE(log().find("IFD_UNREGISTER for device " + deviceText + ": client " + handle +
                         " unregistered"),
              std::string::npos)
        << log();
    EXPECT_EQ(command("clients"), "ok clients 0");
    const std::vector<std::string> handshake = {"connected " + deviceText,
                                                "state " + deviceText + " 1"};
    // The recorder still holds only the handshake, so deleting the client produced no callback.
    EXPECT_EQ(recorder.calls, handshake) << "no callback while the client is deleted";
}

TEST_F(StandinWithClient, BroadcastRegistrationIsAnsweredWithTheDriverWindow)
{
    const HWND driver = driverWindow();
    ASSERT_NE(driver, nullptr);
    za_test::FakeClient fake, other;
    // For another device: left alone.
    SendMessageA(HWND_BROADCAST, IFD_REGISTER_LIBRARY, fake.handle(), device + 1);
    EXPECT_TRUE(fake.received.empty());
    EXPECT_EQ(command("clients"), "ok clients 0");

    SendMessageA(HWND_BROADCAST, IFD_REGISTER_LIBRARY, fake.handle(), device);
    ASSERT_EQ(fake.received.size(), 1u);
    EXPECT_EQ(fake.received[0].msg, IFD_SET_DRIVER_WINDOW);
    EXPECT_EQ(fake.received[0].wParam, reinterpret_cast<uintptr_t>(driver));
    const std::vector<std::string> clients = {
        "ok clients 1", "client " + low16(fake.window()) + " mode=library device=" + deviceText};
    EXPECT_EQ(listing("clients"), clients);

    // IFD_REGISTER_COPYDATA lies in the range that is never broadcast.
    SendMessageA(HWND_BROADCAST, IFD_REGISTER_COPYDATA, other.handle(), device);
    EXPECT_TRUE(other.received.empty());
    EXPECT_EQ(listing("clients"), clients);
}

TEST_F(StandinWithClient, WriteSentDirectlyFromAnotherProcessIsNotRead)
{
    const HWND driver = driverWindow();
    ASSERT_NE(driver, nullptr);
    static const char text[] = "blue";
    EXPECT_EQ(SendMessageA(driver, IFD_WRITE_SLOT, 5, reinterpret_cast<LPARAM>(text)), 0);
    EXPECT_EQ(command("dump"), "ok dump 0");
    EXPECT_NE(log().find("IFD_WRITE_SLOT wParam=0x5 direct from another process: its text cannot be read "
                         "there, ignored"),
              std::string::npos)
        << log();
}

TEST_F(StandinWithClient, ASecondStandinForTheSameDeviceRefusesToStart)
{
    ChildProcess second;
    ASSERT_TRUE(second.start({standinProgram(), "--device", deviceText}, path("stderr-second.txt")));
    EXPECT_EQ(second.wait(), 3);
    EXPECT_NE(readFile(path("stderr-second.txt"))
                  .find("infodriver-standin: device " + deviceText + " already has a driver window"),
              std::string::npos)
        << readFile(path("stderr-second.txt"));

    ChildProcess otherDevice;
    ASSERT_TRUE(otherDevice.start({standinProgram(), "--device", std::to_string(device + 1),
                                   "--log", path("log-other-device.txt")},
                                  path("stderr-other.txt")));
    EXPECT_EQ(otherDevice.command("echo ready"), "ok echo ready");
    otherDevice.write("quit\n");
    EXPECT_EQ(otherDevice.wait(), 0);
}

} // namespace
} // namespace tools_test
