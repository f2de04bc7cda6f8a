// The stand-in's driver window within one process: a fake client window of
// the test's own thread talks to it, so every message is handled at once.
#include "za_test/fake_client.h"
#include "za_test/pump.h"
#include "za_test/station.h"

#include "kxInfodriverProtocol.h"
#include "standin/standin.h"
#include "VEZOVO32.h"
#include "vezovo32_packet.h"
#include "vornwm32.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace standin;
using za_test::FakeClient;

namespace {

// The driver windows of this program meet no other test's windows.
const std::string &station = za_test::useProgramStation();

// Runs the layer's queue; nothing here needs real waiting.
class DispatchPump : public EventPump {
public:
    // Serves the queued messages once and then checks done, ignoring the time limit. A wait that
    // is not already met after one pass therefore reports TimedOut at once, which is why "wait
    // clients 1 0" fails at once in ConsoleAnswersAndErrors.
    Result runUntil(const std::function<bool()> &done, uint32_t) override
    {
        za_test::servePending();
        return done() ? Result::Done : Result::TimedOut;
    }
};

// True if any line contains part as a substring; an empty list gives false.
bool contains(const std::vector<std::string> &lines, const std::string &part)
{
    for (const auto &l : lines) {
        if (l.find(part) != std::string::npos)
            return true;
    }
    return false;
}

// Each test gets a started Standin for device 1. Console answers are collected in out and log
// lines in log, so tests can check both separately.
class StandinWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin_ = std::make_unique<Standin>(
            1, [this](const std::string &l) { out.push_back(l); },
            [this](const std::string &l) { log.push_back(l); });
        std::string error;
        // If the driver window cannot be created, the assertion in SetUp stops the test before its
        // body runs, and error is printed.
        ASSERT_EQ(standin_->start(error), Standin::StartResult::Ok) << error;
    }

    HWND driver() const { return standin_->window(); }
    LRESULT send(UINT msg, WPARAM wParam, LPARAM lParam)
    {
        // The driver window belongs to this thread, so SendMessageA runs its window procedure
        // inside this call and returns its result directly.
        return SendMessageA(driver(), msg, wParam, lParam);
    }
    LRESULT registerClient(const FakeClient &c, UINT msg = IFD_REGISTER_LIBRARY, int device = 1)
    {
        // wParam carries the client's handle and lParam the device number; the default of 1
        // matches the fixture's device.
        return send(msg, c.handle(), device);
    }
    // A slot write as the client sends it in transport mode 1.
    int32_t bridgeWrite(const FakeClient &c, WPARAM wParam, const char *text)
    {
        // The buffer is zero-filled and strncpy copies at most one byte fewer than its size, so
        // the last byte stays NUL and the text is always terminated, even when it is cut short.
        char buffer[bridgeTextSize] = {};
        std::strncpy(buffer, text, sizeof buffer - 1);
        return bridgeSend(c.window(), driver(), IFD_WRITE_SLOT, wParam,
                          reinterpret_cast<LPARAM>(buffer), 0, 1);
    }
    std::vector<std::string> run(const std::string &line)
    {
        // out is cleared first, so the returned lines are only this command's answers.
        out.clear();
        standin_->executeLine(line, pump_);
        return out;
    }
    std::string slot(uint32_t index) const
    {
        const std::string *text = standin_->table().find(index);
        return text ? *text : "<none>";
    }

    std::vector<std::string> out;
    std::vector<std::string> log;
    std::unique_ptr<Standin> standin_;
    DispatchPump pump_;
};

TEST_F(StandinWindow, FoundByItsClassAndNameAndOnlyOncePerDevice)
{
    // The window is found by its class and its title, which holds the device number.
    EXPECT_EQ(FindWindowA("zembrotInfodriverWindow", "infodriver device 1"), driver());
    Standin second(1, nullptr, nullptr);
    std::string error;
    EXPECT_EQ(second.start(error), Standin::StartResult::DeviceTaken);
    EXPECT_NE(error.find("device 1 already has a driver window"), std::string::npos) << error;
    Standin other(2, nullptr, nullptr);
    EXPECT_EQ(other.start(error), Standin::StartResult::Ok) << error;
}

TEST_F(StandinWindow, RegistrationsOfBothModesAreKeptAndAnswered)
{
    FakeClient a, b;
    // Both registration messages are accepted with 1, and clients().all() keeps the clients in the
    // order they registered.
    EXPECT_EQ(registerClient(a, IFD_REGISTER_LIBRARY), 1);
    EXPECT_EQ(registerClient(b, IFD_REGISTER_COPYDATA), 1);
    ASSERT_EQ(standin_->clients().size(), 2u);
    EXPECT_EQ(standin_->clients().all()[0].mode, Transport::Library);
    EXPECT_EQ(standin_->clients().all()[1].mode, Transport::CopyData);

    // Each registration is answered with the driver window, in full.
    ASSERT_EQ(a.received.size(), 1u);
    EXPECT_EQ(a.received[0].msg, IFD_SET_DRIVER_WINDOW);
    // The reply's wParam is compared at full pointer width, so the whole window handle is sent.
    EXPECT_EQ(a.received[0].wParam, reinterpret_cast<uintptr_t>(driver()));

    // Registering again changes the mode, not the number of clients.
    EXPECT_EQ(registerClient(a, IFD_REGISTER_COPYDATA), 1);
    EXPECT_EQ(standin_->clients().size(), 2u);
    // The existing entry is updated in place and stays first; the log notes the new mode.
    EXPECT_EQ(standin_->clients().all()[0].mode, Transport::CopyData);
    EXPECT_TRUE(contains(log, "registered again (copydata)"));

    const auto lines = run("clients");
    // One header line with the count, then one line per client in registration order, built by
    // ClientList::describe.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "ok clients 2");
    EXPECT_EQ(lines[1], ClientList::describe({a.handle(), Transport::CopyData, 1}));
    EXPECT_EQ(lines[2], ClientList::describe({b.handle(), Transport::CopyData, 1}));
}

TEST_F(StandinWindow, RegistrationsThatCannotBeServedAreIgnored)
{
    FakeClient a;
    const struct {
        WPARAM wParam;
        LPARAM device;
        const char *log;
    } cases[] = {
        {a.handle(), 2, "for device 2: this is device 1, ignored"},
        {a.handle(), 0, "for device 0: this is device 1, ignored"},
        {0, 1, "from 0x0000 for device 1: no window to answer, ignored"},
        {0x10000, 1, "from 0x0000 for device 1: no window to answer, ignored"},
    };
    for (const auto &c : cases) {
        log.clear();
        EXPECT_EQ(send(IFD_REGISTER_LIBRARY, c.wParam, c.device), 0);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find(c.log), std::string::npos) << log[0];
    }
    EXPECT_EQ(standin_->clients().size(), 0u);
    EXPECT_TRUE(a.received.empty());

    // Without announcing, a registration sends nothing back.
    EXPECT_EQ(run("announce off")[0], "ok announce off");
    // With announce off, the registration is still accepted and stored, but no
    // IFD_SET_DRIVER_WINDOW reply is sent.
    EXPECT_EQ(registerClient(a), 1);
    EXPECT_TRUE(a.received.empty());
}

TEST_F(StandinWindow, QueriesAnswerTheSettings)
{
    const struct {
        UINT msg;
        const char *command;
        LRESULT before;
        LRESULT after;
    } cases[] = {
        {IFD_QUERY_MAX_DEVICES, "limit max-devices 0", 255, 0},
        {IFD_QUERY_MAX_SLOTS, "limit max-slots 5", 100, 5},
        {IFD_QUERY_LIMIT_C052, "limit c052 -7", 1024, -7},
        {IFD_QUERY_LIMIT_C05B, "limit c05b 0xffffffff", 10, -1},
        {IFD_QUERY_STATUS, "status 3", 1, 3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(send(c.msg, 0, 0), c.before) << c.command;
        const auto lines = run(c.command);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("ok ", 0), 0u) << lines[0];
        EXPECT_EQ(send(c.msg, 0, 0), c.after) << c.command;
    }
    EXPECT_EQ(run("limits")[0],
              "ok limits max-devices=0 max-slots=5 c052=-7 c05b=-1 status=3 announce=on");
}

TEST_F(StandinWindow, MaxDevicesCoversTheDriversOwnDevice)
{
    Standin high(1000, nullptr, nullptr);
    // The device number 1000 raises max-devices to 1000, while device 1 keeps the default of 255.
    EXPECT_EQ(high.settings().maxDevices, 1000);
    EXPECT_EQ(standin_->settings().maxDevices, 255);
}

TEST_F(StandinWindow, BridgeWritesAreStoredAndNotifiedToEveryClient)
{
    FakeClient writer, other;
    registerClient(writer, IFD_REGISTER_COPYDATA);
    registerClient(other);
    writer.received.clear();
    other.received.clear();

    // The write returns 1, is stored, and is announced to every registered client, the writer
    // included, whatever its transport mode.
    EXPECT_EQ(bridgeWrite(writer, 5, "blue"), 1);
    EXPECT_EQ(slot(5), "blue");
    for (FakeClient *c : {&writer, &other}) {
        ASSERT_EQ(c->received.size(), 1u);
        EXPECT_EQ(c->received[0].msg, IFD_SLOT_NOTIFY);
        EXPECT_EQ(c->received[0].wParam, 5u);
        EXPECT_EQ(c->received[0].text, "blue");
    }

    // Bit 15 is the writer's flag: stored in slot 5, nobody notified.
    EXPECT_EQ(bridgeWrite(writer, 0x8005, "pink"), 1);
    EXPECT_EQ(slot(5), "pink");
    EXPECT_EQ(writer.received.size(), 1u);
    EXPECT_TRUE(contains(log, "stored (flagged: no notification)"));

    // Outside 1..max-slots nothing is stored and nobody hears of it.
    EXPECT_EQ(bridgeWrite(writer, 0, "zero"), 0);
    EXPECT_EQ(bridgeWrite(writer, 101, "over"), 0);
    EXPECT_EQ(bridgeWrite(writer, 0x8000, "flag only"), 0);
    EXPECT_TRUE(contains(log, "slot 101 \"over\": outside 1..100, ignored"));
    run("limit max-slots 200");
    EXPECT_EQ(bridgeWrite(writer, 150, "green"), 1);
    EXPECT_EQ(standin_->table().size(), 2u);
    EXPECT_EQ(standin_->table().writes(), 3u);

    const auto lines = run("dump");
    // dump lists slots in increasing index order, each text quoted.
    const std::vector<std::string> expected = {"ok dump 2", "slot 5 \"pink\"", "slot 150 \"green\""};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(run("stats")[0], "ok stats writes=3 slots=2 clients=2");
}

TEST_F(StandinWindow, LibraryWritesCarryAll32BitsOfWParam)
{
    FakeClient c;
    registerClient(c);
    c.received.clear();
    run("limit max-slots 0"); // no limit

    char buffer[300] = "blue";
    // VezovoSendMessage passes the 32-bit index 70000 whole, so the slot is stored at 70000 and
    // not cut to 16 bits.
    EXPECT_EQ(VezovoSendMessage(driver(), IFD_WRITE_SLOT, 70000, reinterpret_cast<LPARAM>(buffer),
                                1, 300),
              1);
    EXPECT_EQ(slot(70000), "blue");
    // The notice can carry only the low 16 bits of the index.
    ASSERT_EQ(c.received.size(), 1u);
    // 70000 & 0xFFFF is 4464: the notice's wParam holds only the low 16 bits.
    EXPECT_EQ(c.received[0].wParam, 70000u & 0xFFFF);

    // 0x18000 | 7 is 0x18007; removing bit 15 (0x8000) leaves 0x10007, so only that bit is taken
    // as the flag and the index keeps its bit 16.
    EXPECT_EQ(VezovoSendMessage(driver(), IFD_WRITE_SLOT, 0x18000 | 7,
                                reinterpret_cast<LPARAM>(buffer), 1, 300),
              1);
    EXPECT_EQ(slot(0x10007), "blue");
    EXPECT_EQ(c.received.size(), 1u) << "a flagged write notifies nobody";
}

// A VEZOVO32 packet built by hand: header fields and the bytes after them.
struct Packet {
    // By default the text is "pink" with its NUL (5 bytes) and length 4, so length counts the text
    // without its terminator. cbDelta is added to the total byte count after the packet is built.
    uint32_t msg = IFD_WRITE_SLOT, wParam = 3, length = 4;
    std::string text = std::string("pink", 5);
    int cbDelta = 0;
};

TEST_F(StandinWindow, BadLibraryPacketsGetOneLogLineAndChangeNothing)
{
    const struct {
        const char *name;
        Packet packet;
        const char *log;
    } cases[] = {
        {"length above the limit",
         {IFD_WRITE_SLOT, 3, 5000, std::string(5001, 'a'), 0},
         "text length above the limit"},
        {"size does not match",
         {IFD_WRITE_SLOT, 3, 4, std::string("pink", 5), 1},
         "packet size does not match"},
        {"length larger than data",
         {IFD_WRITE_SLOT, 3, 9, std::string("pink", 5), 0},
         "packet size does not match"},
        {"no terminating NUL", {IFD_WRITE_SLOT, 3, 4, "pinkX", 0}, "text not terminated"},
        {"NUL inside", {IFD_WRITE_SLOT, 3, 4, std::string("pi\0k\0", 5), 0}, "text holds a NUL"},
        {"another message",
         {IFD_QUERY_STATUS, 3, 4, std::string("pink", 5), 0},
         "only IFD_WRITE_SLOT travels this way"},
    };
    for (const auto &c : cases) {
        std::vector<unsigned char> data(VEZOVO32_HEADER_SIZE + c.packet.text.size());
        const uint32_t header[3] = {c.packet.msg, c.packet.wParam, c.packet.length};
        // The three header words go to the front, and the text starts at VEZOVO32_HEADER_SIZE.
        std::memcpy(data.data(), header, sizeof header);
        std::memcpy(data.data() + VEZOVO32_HEADER_SIZE, c.packet.text.data(), c.packet.text.size());
        // A cbDelta of +1 appends one zero byte after the text.
        data.resize(data.size() + c.packet.cbDelta);
        COPYDATASTRUCT cds;
        cds.dwData = VEZOVO32_PACKET_CODE;
        cds.cbData = static_cast<DWORD>(data.size());
        cds.lpData = data.data();
        log.clear();
        EXPECT_EQ(send(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 0) << c.name;
        // Each bad packet returns 0 and produces exactly one log line naming its fault.
        ASSERT_EQ(log.size(), 1u) << c.name;
        EXPECT_NE(log[0].find(c.log), std::string::npos) << c.name << ": " << log[0];
    }
    // Five bytes cannot hold the header; lParam 0, sent next, carries no COPYDATASTRUCT at all.
    // All of these leave the table empty.
    COPYDATASTRUCT shortPacket{VEZOVO32_PACKET_CODE, 5, const_cast<char *>("abcde")};
    log.clear();
    EXPECT_EQ(send(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&shortPacket)), 0);
    EXPECT_TRUE(contains(log, "shorter than its header"));
    EXPECT_EQ(send(WM_COPYDATA, 0, 0), 0);
    EXPECT_EQ(standin_->table().size(), 0u);
}

// The bridge replays whatever message a packet names, with a number or a
// text as lParam: the driver must not take either for something else.
TEST_F(StandinWindow, BridgePacketsThatCouldMisleadAreRefused)
{
    FakeClient c;
    registerClient(c);
    log.clear();
    // A system message whose lParam would be read as a structure.
    EXPECT_EQ(bridgeSend(c.window(), driver(), WM_CREATE, 0, 0x1234, 0, 0), 0);
    EXPECT_EQ(bridgeSend(c.window(), driver(), WM_COPYDATA, 0, 0x1234, 0, 0), 0);
    EXPECT_TRUE(contains(log, "carrying WM_COPYDATA: not a protocol message, ignored"));
    // A number packet of IFD_WRITE_SLOT: the number is not a text.
    EXPECT_EQ(bridgeSend(c.window(), driver(), IFD_WRITE_SLOT, 5, 0x1234, 0, 0), 0);
    EXPECT_TRUE(contains(log, "a number packet carries no text, ignored"));
    // A direct IFD_WRITE_SLOT without a text.
    EXPECT_EQ(send(IFD_WRITE_SLOT, 5, 0), 0);
    EXPECT_EQ(standin_->table().size(), 0u);
    // A number packet of a query still works: only texts need care.
    EXPECT_EQ(bridgeSend(c.window(), driver(), IFD_QUERY_MAX_SLOTS, 0, 0, 0, 0), 100);
}

TEST_F(StandinWindow, UnregisterForgetsTheOneClientOfTheDevice)
{
    FakeClient a, b;
    registerClient(a);
    // IFD_UNREGISTER carries only the device in lParam, not the client. An unknown device gives 0,
    // and with one client for device 1 that client is removed.
    EXPECT_EQ(send(IFD_UNREGISTER, 0, 2), 0) << "nobody registered for device 2";
    EXPECT_EQ(send(IFD_UNREGISTER, 0, 1), 1);
    EXPECT_EQ(standin_->clients().size(), 0u);

    // With two clients the sender cannot be told; the one whose window goes
    // is forgotten then.
    registerClient(a);
    registerClient(b);
    // With two clients, the unregister still returns 1 but keeps both and logs why.
    EXPECT_EQ(send(IFD_UNREGISTER, 0, 1), 1);
    EXPECT_EQ(standin_->clients().size(), 2u);
    EXPECT_TRUE(contains(log, "2 clients registered for it, cannot tell which one left"));
    a.destroy();
    // Running "clients" drops a, whose window was destroyed, which leaves only b; b's later
    // unregister then removes it, as it is the only client left.
    const auto lines = run("clients");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ok clients 1");
    EXPECT_EQ(lines[1], ClientList::describe({b.handle(), Transport::Library, 1}));
    // When the other one leaves, it is the only one left.
    EXPECT_EQ(send(IFD_UNREGISTER, 0, 1), 1);
    EXPECT_EQ(standin_->clients().size(), 0u);
}

TEST_F(StandinWindow, CommandsReachTheClientsWithTheirArguments)
{
    FakeClient a, b;
    registerClient(a);
    registerClient(b);
    // FakeClient answers give scripted results per message: a answers 1 to ask-set and state 2, b
    // answers 1 to nothing. Each console answer lists every client's result, as in "ha=1 hb=0" for
    // "state 2".
    a.answers = {{IFD_ASK_FLAG_SET, 1}, {IFD_ENTER_STATE_2, 1}};
    b.answers = {{IFD_ASK_FLAG_SET, 0}};
    const std::string ha = handleText(a.handle()), hb = handleText(b.handle());

    const struct {
        std::string command;
        std::string answer;
        UINT msg;
        WPARAM wParam;
        std::string text;
    } cases[] = {
        {"text x 1 12 'hello there' 7 a b", "ok text clients=2 " + ha + "=0 " + hb + "=0",
         IFD_TEXT_MESSAGE, 0, "x 1 12 'hello there' 7 a b"},
        {"notify 9 \"green\\tleaf\"", "ok notify 9 clients=2 " + ha + "=0 " + hb + "=0",
         IFD_SLOT_NOTIFY, 9, "green\tleaf"},
        {"state 1", "ok state 1 clients=2 " + ha + "=0 " + hb + "=0", IFD_ENTER_STATE_1, 0, ""},
        {"state 2", "ok state 2 clients=2 " + ha + "=1 " + hb + "=0", IFD_ENTER_STATE_2, 0, ""},
        {"ask-clear", "ok ask-clear clients=2 " + ha + "=0 " + hb + "=0", IFD_ASK_FLAG_CLEAR, 0, ""},
        {"ask-set", "ok ask-set clients=2 " + ha + "=1 " + hb + "=0", IFD_ASK_FLAG_SET, 0, ""},
        {"set-window 0xdeadbeef", "ok set-window 0xdeadbeef clients=2 " + ha + "=0 " + hb + "=0",
         IFD_SET_DRIVER_WINDOW, 0xdeadbeef, ""},
        {"closing", "ok closing clients=2 " + ha + "=0 " + hb + "=0", IFD_DRIVER_CLOSING, 0, ""},
    };
    for (const auto &c : cases) {
        a.received.clear();
        b.received.clear();
        const auto lines = run(c.command);
        ASSERT_EQ(lines.size(), 1u) << c.command;
        EXPECT_EQ(lines[0], c.answer);
        for (FakeClient *client : {&a, &b}) {
            ASSERT_EQ(client->received.size(), 1u) << c.command;
            EXPECT_EQ(client->received[0].msg, c.msg) << c.command;
            EXPECT_EQ(client->received[0].wParam, c.wParam) << c.command;
            EXPECT_EQ(client->received[0].text, c.text) << c.command;
        }
    }

    // set-window without a handle sends this driver's window.
    a.received.clear();
    // "set-window" without a handle sends the driver's own window as wParam.
    run("to " + ha + " set-window");
    ASSERT_EQ(a.received.size(), 1u);
    EXPECT_EQ(a.received[0].wParam, reinterpret_cast<uintptr_t>(driver()));
}

// A client forgotten while an earlier one handles the round's message is
// not sent to, nor counted: the round re-checks each client before its
// turn. (Here the first client closes the second's window and unregisters,
// which forgets the gone one first.)
TEST_F(StandinWindow, AClientForgottenDuringARoundIsSkipped)
{
    struct Case {
        const char *line;
        UINT msg;
    };
    for (const Case &c : {Case{"state 1", IFD_ENTER_STATE_1}, Case{"ask-clear", IFD_ASK_FLAG_CLEAR},
                          Case{"text x 1 12 'hello' 7 a b", IFD_TEXT_MESSAGE}}) {
        SCOPED_TRACE(c.line);
        FakeClient a, b;
        registerClient(a);
        registerClient(b);
        ASSERT_EQ(standin_->clients().size(), 2u);
        ASSERT_EQ(standin_->clients().all().front().handle, a.handle()) << "a's turn comes first";
        a.received.clear();
        // This runs inside a's handling of the round's message. The unregister, with b's window
        // gone, forgets b first; a is then the only client, so it is removed as well, which is why
        // clients().size() ends at 0 while the answer counts only a.
        a.during = [this, &b, &c](UINT msg) {
            if (msg == c.msg) {
                b.destroy();
                send(IFD_UNREGISTER, 0, 1);
            }
        };
        const std::string answer = run(c.line)[0];
        // Only a is counted, with result 0; b never gets a turn.
        const std::string tail = " clients=1 " + handleText(a.handle()) + "=0";
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        EXPECT_TRUE(answer.size() > tail.size() &&
                    answer.compare(answer.size() - tail.size(), tail.size(), tail) == 0)
            << answer;
        EXPECT_EQ(a.received.size(), 1u);
        EXPECT_EQ(standin_->clients().size(), 0u);
    }
}

TEST_F(StandinWindow, ToSendsToOneWindowAndGoneClientsAreForgotten)
{
    FakeClient a, b;
    registerClient(a);
    registerClient(b);
    a.received.clear();
    b.received.clear();
    // "to" with a handle sends to that window only, so a receives nothing.
    EXPECT_EQ(run("to " + handleText(b.handle()) + " state 1")[0],
              "ok state 1 clients=1 " + handleText(b.handle()) + "=0");
    EXPECT_TRUE(a.received.empty());
    EXPECT_EQ(b.received.size(), 1u);

    const uint16_t gone = a.handle();
    a.destroy();
    // The destroyed window still counts in clients=2 but is reported as "gone", then forgotten,
    // which leaves one client.
    EXPECT_EQ(run("ask-set")[0],
              "ok ask-set clients=2 " + handleText(gone) + "=gone " + handleText(b.handle()) + "=0");
    EXPECT_EQ(standin_->clients().size(), 1u);
    EXPECT_TRUE(contains(log, "client " + handleText(gone) + " is gone: forgotten"));
}

TEST_F(StandinWindow, NotifyWithoutTextSendsTheStoredOne)
{
    FakeClient c;
    registerClient(c);
    // Without a text, notify needs the slot to hold one; after the bridge write stores "blue",
    // that text is sent.
    EXPECT_EQ(run("notify 4")[0], "error: notify: slot 4 holds no text; give one");
    bridgeWrite(c, 4, "blue");
    c.received.clear();
    run("notify 4");
    ASSERT_EQ(c.received.size(), 1u);
    EXPECT_EQ(c.received[0].text, "blue");
}

TEST_F(StandinWindow, ConsoleAnswersAndErrors)
{
    const struct {
        const char *line;
        std::vector<std::string> answer;
    } cases[] = {
        {"", {}},
        {"# comment", {}},
        {"nonsense", {"error: unknown command \"nonsense\" (try help)"}},
        {"echo", {"ok echo"}},
        {"echo marker 1", {"ok echo marker 1"}},
        {"echo \"tab\\there\"", {"ok echo \"tab\\there\""}},
        {"text hello", {"ok text clients=0"}},
        {"wait clients 0", {"ok wait clients 0"}},
        {"wait clients 1 0", {"error: wait clients 1: timed out after 0 ms (now 0)"}},
        {"wait writes 0", {"ok wait writes 0"}},
        {"sleep 0", {"ok sleep 0"}},
        {"limit max-slots 7", {"ok limit max-slots 7"}},
        {"status -1", {"ok status -1"}},
        {"dump", {"ok dump 0"}},
        {"quit", {"ok quit"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.line), c.answer) << c.line;
    // executeLine returns Quit only for quit, and Continue otherwise, including for lines that
    // only print.
    EXPECT_EQ(standin_->executeLine("quit", pump_), Standin::Outcome::Quit);
    EXPECT_EQ(standin_->executeLine("dump", pump_), Standin::Outcome::Continue);
}

TEST_F(StandinWindow, ShutdownSendsTheClosingNoticeAndPrintsTheTable)
{
    FakeClient c;
    registerClient(c);
    bridgeWrite(c, 2, "pink");
    bridgeWrite(c, 1, "blue");
    c.received.clear();
    out.clear();
    // shutdown sends IFD_DRIVER_CLOSING to each client and prints the table sorted by slot: slot 1
    // comes before slot 2, though slot 2 was written first.
    standin_->shutdown();
    ASSERT_EQ(c.received.size(), 1u);
    EXPECT_EQ(c.received[0].msg, IFD_DRIVER_CLOSING);
    const std::vector<std::string> expected = {"table 2", "slot 1 \"blue\"", "slot 2 \"pink\""};
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(contains(log, "closing notice sent: clients=1 " + handleText(c.handle()) + "=0"));
}

TEST_F(StandinWindow, UnknownMessagesAreLoggedAndLeftToDefaultProcessing)
{
    log.clear();
    // IFD_SLOT_NOTIFY is sent by a driver, not to one, so it is logged and ignored like any
    // unknown number; WM_USER + 77 is 0x400 + 0x4d = 0x044d. Both return 0.
    EXPECT_EQ(send(IFD_SLOT_NOTIFY, 1, 0), 0);
    EXPECT_EQ(send(WM_USER + 77, 2, 3), 0);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "IFD_SLOT_NOTIFY wParam=0x1 lParam=0x0: not for a driver, ignored");
    EXPECT_EQ(log[1], "message 0x044d wParam=0x2 lParam=0x3: not for a driver, ignored");
}

} // namespace
