// The real infodriver client of this process against the stand-in program in
// another process: the cross-process half of the client's acceptance.
#include "child_process.h"
#include "fake_client.h"
#include "station_env.h"

#include "kxInfodriver.h"
#include "kxInfodriverProtocol.h"

#include <w32layer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <thread>

namespace {

auto *const environment = ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

// Each callback becomes one line in calls, in order of arrival, so a test can compare the whole
// sequence with one vector comparison. For example, onSlotNotify(1, 7, "green leaf") becomes "slot
// 1 7 green leaf".
class Recorder : public IkxInfodriverCallback {
public:
    void onSlotNotify(int device, int index, const std::string &text) override
    {
        calls.push_back("slot " + std::to_string(device) + " " + std::to_string(index) + " " + text);
    }
    void onTextMessage(int number, int device, const std::string &t1, const std::string &t2,
                       const std::string &t3) override
    {
        // The brackets keep empty fields and fields with spaces visible, as in "text 7 1 [hello
        // there] [a] [b]".
        calls.push_back("text " + std::to_string(number) + " " + std::to_string(device) + " [" + t1 +
                        "] [" + t2 + "] [" + t3 + "]");
    }
    void onStateChange(int device, int state) override
    {
        calls.push_back("state " + std::to_string(device) + " " + std::to_string(state));
    }
    void onConnected(int device) override { calls.push_back("connected " + std::to_string(device)); }
    void onDisconnected(int device) override { calls.push_back("disconnected " + std::to_string(device)); }

    std::vector<std::string> calls;
};

// Serves this process's windows until done() holds or the time is up.
bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    // done is checked before each round, so the function returns true at once if done already
    // holds. It returns false only once the deadline has passed and done is still false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Waits at most 10 ms for the layer's event descriptor. It then dispatches whatever is
        // pending, even after a time-out, because callbacks run only while this process serves its
        // windows.
        pollfd fd = {w32EventFd(), POLLIN, 0};
        poll(&fd, 1, 10);
        w32DispatchPending();
    }
    return true;
}

std::string low16(HWND window)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(window) & 0xFFFF));
    return text;
}

class StandinWithClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/standin-client-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_NO_FATAL_FAILURE(startStandin());
    }
    void TearDown() override
    {
        client.reset();
        stopStandin();
        // The result of the removal is ignored. The path is quoted for the shell.
        [[maybe_unused]] int rc = std::system(("rm -rf '" + dir + "'").c_str());
    }

    // A new stand-in for device 1, with a log file of its own.
    void startStandin()
    {
        stopStandin();
        logFile = dir + "/log-" + std::to_string(++started) + ".txt";
        standin = std::make_unique<ChildProcess>();
        ASSERT_TRUE(standin->start({STANDIN_PROGRAM, "--device", "1", "--log", logFile}, dir + "/stderr.txt"));
        ASSERT_EQ(standin->command("echo ready"), "ok echo ready") << readFile(dir + "/stderr.txt");
    }
    void stopStandin()
    {
        if (standin && standin->wait(0) < 0) {
            standin->write("quit\n");
            EXPECT_EQ(standin->wait(), 0);
        }
        standin.reset();
    }
    std::string log() const { return readFile(logFile); }
    std::string command(const std::string &line) { return standin->command(line); }

    void connect(int mode)
    {
        client = std::make_unique<kxInfodriver>(&recorder, "kxInfodriver");
        ASSERT_NE(client->getMessageWindow(), nullptr);
        ASSERT_FALSE(client->connect(1, mode, 0)) << log();
        handle = low16(client->getMessageWindow());
    }
    // Lines of a multi-line answer: the head line and the lines it counts.
    std::vector<std::string> listing(const std::string &line)
    {
        std::vector<std::string> lines = {command(line)};
        // The head line's last word is the count, so "ok dump 100" makes the loop read 100 more
        // lines. A line that never arrives becomes "<missing>", so the comparison fails instead of
        // stopping.
        const auto count = std::stoul(lines[0].substr(lines[0].rfind(' ') + 1));
        for (unsigned long i = 0; i < count; ++i)
            lines.push_back(standin->readLine().value_or("<missing>"));
        return lines;
    }

    std::string dir;
    std::string logFile;
    int started = 0;
    std::unique_ptr<ChildProcess> standin;
    Recorder recorder;
    std::unique_ptr<kxInfodriver> client;
    std::string handle;
};

struct ModeCase {
    int mode;
    const char *word;
};
const ModeCase modes[] = {{2, "library"}, {1, "copydata"}};

TEST_F(StandinWithClient, ConnectsInBothModesWithTheAnswersTheUserSet)
{
    // These answers are set before any connection. The queries the client makes while connecting
    // then receive them, and the log check at the end confirms it.
    EXPECT_EQ(command("limit max-slots 250"), "ok limit max-slots 250");
    EXPECT_EQ(command("status 3"), "ok status 3");
    for (const auto &m : modes) {
        // Each connection adds its own handshake calls, so the list starts empty for every mode.
        recorder.calls.clear();
        connect(m.mode);
        const std::vector<std::string> calls = {"connected 1", "state 1 2"};
        EXPECT_EQ(recorder.calls, calls) << m.word;
        EXPECT_EQ(client->getDriverWindow(), FindWindowA("zembrotInfodriverWindow", "infodriver device 1"));
        EXPECT_EQ(client->getMaxDevices(), 255);
        EXPECT_EQ(client->getMaxSlots(), 250);
        EXPECT_EQ(client->getLimitC052(), 1024);
        EXPECT_EQ(client->getLimitC05B(), 10);
        EXPECT_EQ(client->getDriverState(), 2);
        const std::vector<std::string> clients = {"ok clients 1",
                                                  "client " + handle + " mode=" + m.word + " device=1"};
        EXPECT_EQ(listing("clients"), clients) << m.word;
        client.reset();
        EXPECT_EQ(command("wait clients 0 5000"), "ok wait clients 0");
    }
    const std::string text = log();
    for (const char *line : {"IFD_REGISTER_LIBRARY from ", "IFD_REGISTER_COPYDATA from ",
                             "IFD_QUERY_MAX_DEVICES: answered 255", "IFD_QUERY_MAX_SLOTS: answered 250",
                             "IFD_QUERY_LIMIT_C052: answered 1024", "IFD_QUERY_LIMIT_C05B: answered 10",
                             "IFD_QUERY_STATUS: answered 3"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST_F(StandinWithClient, SlotsOneToHundredLandInTheTableInBothModes)
{
    for (const auto &m : modes) {
        connect(m.mode);
        recorder.calls.clear();
        // Each mode writes its own colour. The second mode then overwrites the same 100 slots, and
        // the log tells the two sets of writes apart.
        const std::string colour = m.mode == 2 ? "blue" : "pink";
        for (unsigned i = 1; i <= 100; ++i)
            ASSERT_FALSE(client->updateSlot(i, colour, false)) << i;
        // The count belongs to this client object, which is new for each mode, so it is 100 each
        // time.
        EXPECT_EQ(client->getTxCount(), 100);

        std::vector<std::string> table = {"ok dump 100"};
        for (int i = 1; i <= 100; ++i)
            table.push_back("slot " + std::to_string(i) + " \"" + colour + "\"");
        EXPECT_EQ(listing("dump"), table) << m.word;

        // Every write came back as a notification, in order.
        ASSERT_TRUE(pumpUntil([&] { return recorder.calls.size() >= 100; })) << recorder.calls.size();
        // calls[0] to calls[99] are slots 1 to 100 of device 1, in the order they were written.
        for (int i = 1; i <= 100; ++i)
            EXPECT_EQ(recorder.calls[i - 1], "slot 1 " + std::to_string(i) + " " + colour);
        client.reset();
    }
    // The writes went by the transport each mode names.
    const std::string text = log();
    // 0x64 is slot 100 in hex. VEZOVO32 is named for the library mode, and the bridge from this
    // client's handle is named for copydata.
    EXPECT_NE(text.find("IFD_WRITE_SLOT wParam=0x64 via VEZOVO32: slot 100 \"blue\": stored"), std::string::npos);
    EXPECT_NE(text.find("IFD_WRITE_SLOT wParam=0x64 via bridge from " + handle + ": slot 100 \"pink\": stored"),
              std::string::npos);
}

TEST_F(StandinWithClient, DriverMessagesReachTheCallback)
{
    connect(2);
    recorder.calls.clear();
    // Each command's answer ends with the client count and one result per client, for example "ok
    // notify 7 clients=1 0x0002=1".
    const std::string one = " clients=1 " + handle + "=";
    EXPECT_EQ(command("notify 7 green leaf"), "ok notify 7" + one + "1");
    EXPECT_EQ(command("text x 1 12 'hello there' 7 a b"), "ok text" + one + "1");
    // For another workstation: queued (answer 1), then dropped by the client.
    EXPECT_EQ(command("text x 1 13 other 7 a b"), "ok text" + one + "1");
    EXPECT_EQ(command("notify 8 \"\""), "ok notify 8" + one + "1");
    // Four commands but three calls: the text for workstation 13 is dropped because the
    // environment sets workstation 12. The empty notify text leaves a trailing space, as in "slot
    // 1 8 ".
    ASSERT_TRUE(pumpUntil([&] { return recorder.calls.size() >= 3; }));
    const std::vector<std::string> queued = {"slot 1 7 green leaf", "text 7 1 [hello there] [a] [b]",
                                             "slot 1 8 "};
    EXPECT_EQ(recorder.calls, queued);

    recorder.calls.clear();
    // Only the two state commands produce callbacks. ask-clear, ask-set and set-window add none to
    // the list compared below.
    EXPECT_EQ(command("ask-clear"), "ok ask-clear" + one + "0");
    EXPECT_EQ(command("ask-set"), "ok ask-set" + one + "1");
    EXPECT_EQ(command("state 2"), "ok state 2" + one + "1");
    EXPECT_EQ(command("state 1"), "ok state 1" + one + "0");
    EXPECT_EQ(command("set-window 0x1234"), "ok set-window 0x1234" + one + "0");
    // set-window replaces the client's driver window with the given value, 0x1234 here.
    EXPECT_EQ(client->getDriverWindow(), reinterpret_cast<HWND>(uintptr_t(0x1234)));
    const std::vector<std::string> states = {"state 1 2", "state 1 1"};
    EXPECT_EQ(recorder.calls, states);
}

TEST_F(StandinWithClient, ClosingNoticeReachesOnDisconnected)
{
    connect(1);
    recorder.calls.clear();
    // No pumping happens here, so the disconnection callback has already run by the time this
    // answer is read.
    EXPECT_EQ(command("closing"), "ok closing clients=1 " + handle + "=0");
    const std::vector<std::string> once = {"disconnected 1"};
    EXPECT_EQ(recorder.calls, once);

    // quit sends it too, then the program ends with its table.
    recorder.calls.clear();
    standin->write("quit\n");
    EXPECT_EQ(standin->readLine(), "ok quit");
    EXPECT_EQ(standin->readLine(), "table 0");
    EXPECT_EQ(standin->wait(), 0);
    EXPECT_EQ(recorder.calls, once);
    EXPECT_NE(log().find("closing notice sent: clients=1 " + handle + "=0"), std::string::npos);
}

TEST_F(StandinWithClient, SigtermSendsTheClosingNotice)
{
    connect(2);
    recorder.calls.clear();
    standin->signal(SIGTERM);
    EXPECT_EQ(standin->readLine(), "table 0");
    EXPECT_EQ(standin->wait(), 0);
    const std::vector<std::string> once = {"disconnected 1"};
    EXPECT_EQ(recorder.calls, once);
}

TEST_F(StandinWithClient, DeletingTheClientUnregistersIt)
{
    connect(2);
    // A zero wait just checks that the client is registered right now.
    EXPECT_EQ(command("wait clients 1 0"), "ok wait clients 1");
    client.reset();
    EXPECT_NE(log().find("IFD_UNREGISTER for device 1: client " + handle + " unregistered"), std::string::npos)
        << log();
    EXPECT_EQ(command("clients"), "ok clients 0");
    const std::vector<std::string> handshake = {"connected 1", "state 1 1"};
    // The list is not cleared, so it must hold exactly the connection handshake. The default state
    // 1 shows up here, with no callback added by the deletion.
    EXPECT_EQ(recorder.calls, handshake) << "no callback while the client is deleted";
}

TEST_F(StandinWithClient, SigkillDuringWritesLeavesTheClientWorking)
{
    for (const auto &m : modes) {
        ASSERT_NO_FATAL_FAILURE(startStandin());
        connect(m.mode);

        // Killed from another thread once it has stored a few writes, so
        // that it dies while writes (and their notifications) are under way.
        ChildProcess &victim = *standin;
        // The log path is copied by value because startStandin changes logFile later. victim stays
        // valid because standin is replaced only after join. Once the deadline passes, the thread
        // kills anyway.
        const std::string victimLog = logFile;
        std::thread killer([&victim, victimLog] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (readFile(victimLog).find("slot 20 ") == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            victim.signal(SIGKILL);
        });
        // Writing goes on until the driver is gone, and then some more.
        const HWND driver = client->getDriverWindow();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int writes = 0;
        // Writes cycle through slots 1 to 100 while the driver window exists. writes counts every
        // call, including the 100 made after the driver is gone, so it must match the client's
        // transmit count.
        while (IsWindow(driver) && std::chrono::steady_clock::now() < deadline)
            EXPECT_FALSE(client->updateSlot(static_cast<unsigned>(writes++ % 100 + 1), "blue", false));
        for (unsigned i = 1; i <= 100; ++i, ++writes)
            EXPECT_FALSE(client->updateSlot(i, "pink", false));
        killer.join();
        // The exit code is 128 plus the signal number when the child was killed by a signal.
        EXPECT_EQ(victim.wait(), 128 + SIGKILL) << m.word;
        EXPECT_FALSE(IsWindow(driver));
        EXPECT_EQ(client->getTxCount(), writes);
        EXPECT_TRUE(client->disconnect()) << "the driver is gone";

        // The same client connects to a new stand-in and writes again.
        ASSERT_NO_FATAL_FAILURE(startStandin());
        ASSERT_FALSE(client->connect(1, m.mode, 0)) << m.word;
        EXPECT_FALSE(client->updateSlot(42, "pink", false));
        const std::vector<std::string> table = {"ok dump 1", "slot 42 \"pink\""};
        EXPECT_EQ(listing("dump"), table) << m.word;
        client.reset();
    }
}

TEST_F(StandinWithClient, BroadcastRegistrationIsAnsweredWithTheDriverWindow)
{
    const HWND driver = FindWindowA("zembrotInfodriverWindow", "infodriver device 1");
    ASSERT_NE(driver, nullptr);
    FakeClient fake, other;
    // For another device: left alone.
    SendMessageA(HWND_BROADCAST, IFD_REGISTER_LIBRARY, fake.handle(), 2);
    EXPECT_TRUE(fake.received.empty());
    EXPECT_EQ(command("clients"), "ok clients 0");

    SendMessageA(HWND_BROADCAST, IFD_REGISTER_LIBRARY, fake.handle(), 1);
    ASSERT_EQ(fake.received.size(), 1u);
    EXPECT_EQ(fake.received[0].msg, IFD_SET_DRIVER_WINDOW);
    // The answer is IFD_SET_DRIVER_WINDOW with the driver handle in wParam. It arrives before
    // SendMessageA returns, since it is checked without pumping.
    EXPECT_EQ(fake.received[0].wParam, reinterpret_cast<uintptr_t>(driver));
    const std::vector<std::string> clients = {"ok clients 1",
                                              "client " + low16(fake.window()) + " mode=library device=1"};
    EXPECT_EQ(listing("clients"), clients);

    // IFD_REGISTER_COPYDATA lies in the range that is never broadcast.
    SendMessageA(HWND_BROADCAST, IFD_REGISTER_COPYDATA, other.handle(), 1);
    EXPECT_TRUE(other.received.empty());
    EXPECT_EQ(listing("clients"), clients);
}

TEST_F(StandinWithClient, WriteSentDirectlyFromAnotherProcessIsNotRead)
{
    const HWND driver = FindWindowA("zembrotInfodriverWindow", "infodriver device 1");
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
    ASSERT_TRUE(second.start({STANDIN_PROGRAM, "--device", "1"}, dir + "/stderr-second.txt"));
    EXPECT_EQ(second.wait(), 3);
    EXPECT_NE(readFile(dir + "/stderr-second.txt").find("infodriver-standin: device 1 already has a driver window"),
              std::string::npos)
        << readFile(dir + "/stderr-second.txt");

    ChildProcess otherDevice;
    ASSERT_TRUE(otherDevice.start({STANDIN_PROGRAM, "--device", "2", "--log", dir + "/log-device-2.txt"},
                                  dir + "/stderr-other.txt"));
    EXPECT_EQ(otherDevice.command("echo ready"), "ok echo ready");
    otherDevice.write("quit\n");
    EXPECT_EQ(otherDevice.wait(), 0);
}

} // namespace
