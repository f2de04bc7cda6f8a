// The protocol end to end on Windows: the client of this process against the
// infodriver stand-in program in another, through both transports.
#include "za_test/debug_capture.h"
#include "standin_process_win.h"

#include "kxInfodriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A device of its own: the Wine desktop is shared with other test programs.
const int device = 41;
// This must spell device in decimal, because it goes to --device and makes up the window title
// "infodriver device 41".
const char deviceText[] = "41";

class Recorder : public IkxInfodriverCallback {
public:
    void onSlotNotify(int dev, int index, const std::string &text) override
    {
        calls.push_back("slot " + std::to_string(dev) + " " + std::to_string(index) + " " + text);
    }
    void onTextMessage(int number, int dev, const std::string &t1, const std::string &t2,
                       const std::string &t3) override
    {
        calls.push_back("text " + std::to_string(number) + " " + std::to_string(dev) + " [" + t1 + "] [" + t2 +
                        "] [" + t3 + "]");
    }
    void onStateChange(int dev, int state) override
    {
        calls.push_back("state " + std::to_string(dev) + " " + std::to_string(state));
    }
    void onConnected(int dev) override { calls.push_back("connected " + std::to_string(dev)); }
    void onDisconnected(int dev) override { calls.push_back("disconnected " + std::to_string(dev)); }

    std::vector<std::string> calls;
};

// Each round serves pending messages and then sleeps 1 ms. It returns true at once if done already
// holds, and false only after the deadline.
bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        servePendingMessages();
        Sleep(1);
    }
    return true;
}

// Prints the whole handle in hex without padding, for example 0x1a2b4, the form the client's debug
// line uses.
std::string hex(HWND window)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)));
    return text;
}

class Protocol : public ::testing::Test {
protected:
    // _putenv changes the whole process once for the suite, before any client reads the
    // workstation.
    static void SetUpTestSuite()
    {
        // The workstation from the environment: no configuration file is read.
        _putenv("KX_ROOT=C:\\nonexistent-kx-root");
        _putenv("KX_SYSTEM=system");
        _putenv("KX_WORKSTATION=12");
    }
    void SetUp() override
    {
        ASSERT_TRUE(standin.start(std::string("--device ") + deviceText));
        ASSERT_EQ(standin.command("echo ready"), "ok echo ready");
    }
    void TearDown() override
    {
        client.reset();
        standin.write("quit\n");
        EXPECT_EQ(standin.wait(), 0);
    }
    void connect(int mode)
    {
        client = std::make_unique<kxInfodriver>(&recorder, "kxInfodriver");
        ASSERT_NE(client->getMessageWindow(), nullptr);
        ASSERT_FALSE(client->connect(device, mode, 0)) << "mode " << mode;
    }
    // The head line of a listing and the lines it counts.
    std::vector<std::string> listing(const std::string &line)
    {
        std::vector<std::string> lines = {standin.command(line)};
        // strtoul gives 0 for a last word that is not a number, so a failing head line comes back
        // alone.
        unsigned long count = std::strtoul(lines[0].substr(lines[0].rfind(' ') + 1).c_str(), nullptr, 10);
        for (unsigned long i = 0; i < count; ++i)
            lines.push_back(standin.readLine().value_or("<missing>"));
        return lines;
    }

    StandinProcess standin;
    Recorder recorder;
    std::unique_ptr<kxInfodriver> client;
};

TEST_F(Protocol, ConnectsAndWritesSlotsThroughBothTransports)
{
    const struct {
        int mode;
        const char *colour;
    } modes[] = {{2, "blue"}, {1, "pink"}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.mode);
        // A new capture for each mode, made before connect. The expected text is therefore the
        // whole output of this one connection.
        za_test::DebugCapture capture;
        recorder.calls.clear();
        ASSERT_NO_FATAL_FAILURE(connect(m.mode));
        const HWND driver = FindWindowA("zembrotInfodriverWindow", "infodriver device 41");
        ASSERT_NE(driver, nullptr);
        EXPECT_EQ(client->getDriverWindow(), driver);
        EXPECT_EQ(capture.text(), "kxInfodriver: Handle for Infodriver 41 is " + hex(driver));
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{"connected 41", "state 41 1"}));

        recorder.calls.clear();
        for (unsigned i = 1; i <= 100; ++i)
            ASSERT_FALSE(client->updateSlot(i, m.colour, false)) << i;
        EXPECT_EQ(client->getTxCount(), 100);
        std::vector<std::string> table = {"ok dump 100"};
        for (int i = 1; i <= 100; ++i)
            table.push_back("slot " + std::to_string(i) + " \"" + m.colour + "\"");
        EXPECT_EQ(listing("dump"), table);

        // Every write came back as a notification, in order.
        ASSERT_TRUE(pumpUntil([&] { return recorder.calls.size() >= 100; })) << recorder.calls.size();
        for (int i = 1; i <= 100; ++i)
            EXPECT_EQ(recorder.calls[i - 1], "slot 41 " + std::to_string(i) + " " + m.colour);
        client.reset();
        EXPECT_EQ(standin.command("wait clients 0 5000"), "ok wait clients 0");
    }
}

TEST_F(Protocol, NotificationsAndTextMessagesReachTheCallback)
{
    for (int mode : {2, 1}) {
        SCOPED_TRACE(mode);
        ASSERT_NO_FATAL_FAILURE(connect(mode));
        recorder.calls.clear();
        // rfind with position 0 is a prefix test. The rest of the answer, which names the client's
        // handle, is not compared.
        EXPECT_EQ(standin.command("notify 7 green leaf").rfind("ok notify 7 clients=1 ", 0), 0u);
        EXPECT_EQ(standin.command("text x 41 12 'hello there' 7 a b").rfind("ok text clients=1 ", 0), 0u);
        ASSERT_TRUE(pumpUntil([&] { return recorder.calls.size() >= 2; }));
        EXPECT_EQ(recorder.calls,
                  (std::vector<std::string>{"slot 41 7 green leaf", "text 7 41 [hello there] [a] [b]"}));
        EXPECT_EQ(standin.command("state 2").rfind("ok state 2 clients=1 ", 0), 0u);
        // No pumping after the command, so the state callback has already run when the answer is
        // read.
        EXPECT_EQ(recorder.calls.back(), "state 41 2");
        client.reset();
    }
}

TEST_F(Protocol, ClosingNoticeReachesOnDisconnected)
{
    for (int mode : {2, 1}) {
        SCOPED_TRACE(mode);
        ASSERT_NO_FATAL_FAILURE(connect(mode));
        recorder.calls.clear();
        EXPECT_EQ(standin.command("closing").rfind("ok closing clients=1 ", 0), 0u);
        // Checked without pumping: the disconnection has reached the callback by the time the
        // closing answer is read.
        EXPECT_EQ(recorder.calls, (std::vector<std::string>{"disconnected 41"}));
        client.reset();
    }
}

} // namespace
