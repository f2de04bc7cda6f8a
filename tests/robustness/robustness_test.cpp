// The client and the stand-in under faults, floods and hostile input across
// real processes: a driver killed in the middle of a write, a handshake or a
// bridge exchange; a driver that stops answering; floods that arrive while
// the client is blocked in a send; malformed packets at the client's
// window; the two started in either order and restarted. Nothing may hang
// (every test has a CTest timeout) and the client must keep working.

#include "kxInfodriver.h"
#include "kxInfodriverProtocol.h"

#include <w32layer.h>

#include "za_test/child_process.h"
#include "za_test/client_modes.h"
#include "za_test/hostile_driver.h"
#include "za_test/malformed_packets.h"
#include "za_test/pump.h"
#include "za_test/release_after.h"
#include "za_test/scoped_env.h"
#include "za_test/standin.h"
#include "za_test/station.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

using namespace za_test::hostile_driver;
using za_test::ChildProcess;
using za_test::ModeCase;
using za_test::pumpUntil;
using za_test::readFile;
using za_test::ReleaseAfter;

namespace {

// The peers read text messages' workstation from the client's configuration.
static_assert(floodWorkstation == za_test::testWorkstation, "the peer and the client disagree");

// The program's station and the client's configuration, made before main so
// that the layer and the client see them from their first use; the children
// inherit them.
const bool programEnvironment = [] {
    za_test::useProgramStation();
    za_test::useClientEnvironment();
    za_test::setVariable("W32_DEBUG_OUTPUT", "off");
    return true;
}();

const std::string &stationDir()
{
    return za_test::useProgramStation();
}

// The memory a queued event may hold at its peak: its text is a few bytes,
// so this only allows for the queues' own bookkeeping. AddressSanitizer's
// red zones and quarantine take several times more.
#if defined(__SANITIZE_ADDRESS__)
constexpr long maxBytesPerEvent = 4096;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long maxBytesPerEvent = 4096;
#else
constexpr long maxBytesPerEvent = 1024;
#endif
#else
constexpr long maxBytesPerEvent = 1024;
#endif

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

HWND waitForWindow(int device, int timeoutMs = 10000)
{
    const std::string name = "infodriver device " + std::to_string(device);
    HWND window = nullptr;
    pumpUntil(
        [&] { return (window = FindWindowA("zembrotInfodriverWindow", name.c_str())) != nullptr; },
        timeoutMs);
    return window;
}

long statusKb(const char *field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field) + 1);
    }
    return -1;
}

// Everything the client delivers, with the sequence number its sender put
// in the text, to check order across both kinds of events.
struct Recorder : IkxInfodriverCallback {
    std::vector<std::string> slots;
    std::vector<long> sequence;
    long texts = 0;
    int disconnected = 0;
    void onSlotNotify(int, int index, const std::string &text) override
    {
        slots.push_back(text);
        if (text.size() > 1 && text[0] == 'n') {
            const long seq = std::atol(text.c_str() + 1);
            sequence.push_back(index == seq % 30000 + 1 ? seq : -1);
        }
    }
    void onTextMessage(int number, int, const std::string &text1, const std::string &,
                       const std::string &) override
    {
        ++texts;
        sequence.push_back(
            number == floodNumber && text1.rfind("seq", 0) == 0 ? std::atol(text1.c_str() + 3) : -1);
    }
    void onDisconnected(int) override { ++disconnected; }
};

// A device number of this test alone, so that parallel tests share nothing.
int testDevice()
{
    static int next = 0;
    return 100 + static_cast<int>(getpid() % 10000) * 10 + next++;
}

// ------------------------------------------------------------------------
// Against the tests' own driver: floods and malformed packets.

class OwnDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = testDevice();
        ASSERT_TRUE(peer.start({HOSTILE_DRIVER, std::to_string(device)},
                               stationDir() + "/peer-stderr.txt"));
        ASSERT_NE(waitForWindow(device), nullptr) << readFile(stationDir() + "/peer-stderr.txt");
        client = std::make_unique<kxInfodriver>(&recorder, "kxInfodriver");
        ASSERT_FALSE(client->connect(device, 1, 0));
    }
    void TearDown() override
    {
        // Deleting the client unregisters it, which ends the peer.
        client.reset();
        EXPECT_EQ(peer.wait(10000), 0);
    }
    // Sends to the driver; what it sends back arrives during this call.
    LRESULT ask(UINT msg, WPARAM wParam)
    {
        return SendMessageA(client->getDriverWindow(), msg, wParam, 0);
    }

    int device = 0;
    ChildProcess peer;
    Recorder recorder;
    std::unique_ptr<kxInfodriver> client;
};

TEST_F(OwnDriver, AHundredThousandEventsArrivingDuringASendAreAllDeliveredInOrder)
{
    constexpr long count = 100000;
    std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak from here
    const long before = statusKb("VmRSS");

    ASSERT_EQ(ask(floodRequest, count), count);
    // All of it arrived while the client was blocked: nothing delivered yet.
    EXPECT_EQ(client->getEventQueue().size(), static_cast<size_t>(count));
    EXPECT_TRUE(recorder.sequence.empty());

    ASSERT_TRUE(pumpUntil([&] { return recorder.sequence.size() >= static_cast<size_t>(count); }, 120000))
        << recorder.sequence.size();
    EXPECT_EQ(recorder.texts, count / 10);
    long wrong = 0;
    for (long i = 0; i < count; ++i)
        wrong += recorder.sequence[static_cast<size_t>(i)] != i;
    EXPECT_EQ(wrong, 0) << "events delivered out of order or altered";
    EXPECT_TRUE(client->getEventQueue().empty());

    // Memory grows with what arrived, and no more: bounded per event.
    const long grownKb = statusKb("VmHWM") - before;
    std::printf("flood of %ld events: peak memory +%ld KiB (%.0f bytes per event)\n", count,
                grownKb, grownKb * 1024.0 / count);
    RecordProperty("peak_bytes_per_event", static_cast<int>(grownKb * 1024 / count));
    EXPECT_LT(grownKb * 1024 / count, maxBytesPerEvent) << "too much kept per queued event";
}

// Beyond the client's queue bound the newest events are refused (answered
// 0); what was queued is delivered whole and in order, memory stays bounded,
// and once the queue has drained the client takes events again.
TEST_F(OwnDriver, AFloodBeyondTheQueueBoundIsRefusedAndTheRestDelivered)
{
    const long bound = static_cast<long>(kxInfodriver::maxQueuedEvents);
    const long count = bound + 20000;
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKb("VmRSS");

    EXPECT_EQ(ask(floodRequest, static_cast<WPARAM>(count)), bound);
    EXPECT_EQ(client->getEventQueue().size(), static_cast<size_t>(bound));
    ASSERT_TRUE(pumpUntil([&] { return recorder.sequence.size() >= static_cast<size_t>(bound); }, 120000))
        << recorder.sequence.size();
    long wrong = 0;
    for (long i = 0; i < bound; ++i)
        wrong += recorder.sequence[static_cast<size_t>(i)] != i;
    EXPECT_EQ(wrong, 0) << "the queued events, in order";
    const long grownKb = statusKb("VmHWM") - before;
    std::printf("flood of %ld events, bound %ld: peak memory +%ld KiB\n", count, bound, grownKb);

    recorder.sequence.clear();
    ASSERT_EQ(ask(floodRequest, 20), 20);
    ASSERT_TRUE(pumpUntil([&] { return recorder.sequence.size() >= 20; }));
    EXPECT_EQ(recorder.sequence.front(), 0);
}

class Malformed : public OwnDriver, public ::testing::WithParamInterface<size_t> {};

// Events are delivered in the order they came: once the 20 events sent after
// the packet are in, whatever the packet gave came before them.
TEST_P(Malformed, PacketLeavesTheClientWorking)
{
    const MalformedPacket &p = malformedPackets[GetParam()];
    // Every WM_COPYDATA is answered 1, whatever it held.
    EXPECT_EQ(ask(malformedRequest, GetParam()), 1) << p.name;
    // The window still finds its client, and what follows is delivered.
    EXPECT_EQ(SendMessageA(client->getMessageWindow(), IFD_ASK_FLAG_SET, 0, 0), 1) << p.name;
    ASSERT_EQ(ask(floodRequest, 20), 20) << p.name;
    ASSERT_TRUE(pumpUntil([&] {
        return !recorder.sequence.empty() && recorder.sequence.back() == 19;
    })) << p.name;
    std::vector<std::string> own;
    for (const std::string &text : recorder.slots)
        if (text.size() < 2 || text[0] != 'n' || !std::isdigit(static_cast<unsigned char>(text[1])))
            own.push_back(text);
    if (p.expect == Expect::SlotText) {
        ASSERT_EQ(own.size(), 1u) << p.name;
        EXPECT_EQ(own[0], p.text) << p.name;
        EXPECT_EQ(recorder.slots.front(), p.text) << p.name << ": delivered out of order";
    } else {
        EXPECT_TRUE(own.empty()) << p.name;
    }
    EXPECT_EQ(recorder.texts, 2) << p.name << ": only the flood's own text messages";
    ASSERT_EQ(recorder.sequence.size(), 20u) << p.name;
    for (long i = 0; i < 20; ++i)
        EXPECT_EQ(recorder.sequence[static_cast<size_t>(i)], i) << p.name;
}

INSTANTIATE_TEST_SUITE_P(Packets, Malformed,
                         ::testing::Range<size_t>(0, sizeof malformedPackets /
                                                         sizeof malformedPackets[0]),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             std::string name = malformedPackets[info.param].name;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// ------------------------------------------------------------------------
// Against the stand-in program: faults of a real driver.

class StandinFaults : public ::testing::Test {
protected:
    void SetUp() override { device = testDevice(); }
    void TearDown() override
    {
        client.reset();
        if (standin && standin->wait(0) < 0) {
            standin->signal(SIGCONT);
            standin->write("quit\n");
            standin->wait(10000);
        }
    }
    void startStandin()
    {
        standin = std::make_unique<ChildProcess>();
        const std::string log = stationDir() + "/standin-" + std::to_string(device) + ".log";
        ASSERT_EQ(za_test::startStandin(*standin, {STANDIN_PROGRAM, device, log},
                                        stationDir() + "/standin-stderr.txt"),
                  "");
    }
    void connect(int mode)
    {
        client = std::make_unique<kxInfodriver>(&recorder, "kxInfodriver");
        ASSERT_FALSE(client->connect(device, mode, 0));
    }
    // Stops (SIGSTOP), kills (SIGKILL) or resumes (SIGCONT) the stand-in
    // from another thread, while this one is blocked in a send: no layer
    // calls there.
    std::function<void()> signalling(int sig)
    {
        return [this, sig] { standin->signal(sig); };
    }
    // The stand-in's count of stored writes.
    std::string stats() { return standin->command("stats"); }

    int device = 0;
    std::unique_ptr<ChildProcess> standin;
    Recorder recorder;
    std::unique_ptr<kxInfodriver> client;
};

class StandinKilled : public StandinFaults, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(StandinKilled, DuringAWriteTheWriteReturnsAndAFreshStandinIsServed)
{
    ASSERT_NO_FATAL_FAILURE(startStandin());
    ASSERT_NO_FATAL_FAILURE(connect(GetParam().mode));
    ASSERT_FALSE(client->updateSlot(1, "blue", false));
    EXPECT_EQ(standin->command("wait writes 1"), "ok wait writes 1");

    // Stopped, the driver holds the write; killed, it ends it.
    standin->signal(SIGSTOP);
    const auto start = Clock::now();
    {
        ReleaseAfter killer(200, signalling(SIGKILL));
        EXPECT_FALSE(client->updateSlot(2, "pink", false));
        EXPECT_TRUE(killer.released()) << "the write returned while the driver held it";
    }
    std::printf("write to a driver killed 200 ms into it returned after %.0f ms\n", msSince(start));
    EXPECT_EQ(standin->wait(), 128 + SIGKILL);
    EXPECT_FALSE(IsWindow(client->getDriverWindow()));
    // Writes to the dead window are handed on and go nowhere, at once, and
    // each is counted as sent.
    for (unsigned slot = 1; slot <= 100; ++slot)
        EXPECT_FALSE(client->updateSlot(slot, "pink", false)) << slot;
    EXPECT_EQ(client->getTxCount(), 102);
    EXPECT_TRUE(client->disconnect()) << "the driver is gone";

    // Restarted, the driver serves the same client again.
    ASSERT_NO_FATAL_FAILURE(startStandin());
    ASSERT_FALSE(client->connect(device, GetParam().mode, 0));
    ASSERT_FALSE(client->updateSlot(4, "green", false));
    EXPECT_EQ(standin->command("wait writes 1"), "ok wait writes 1");
    EXPECT_EQ(standin->command("dump"), "ok dump 1");
    EXPECT_EQ(standin->readLine(), "slot 4 \"green\"");
}

TEST_P(StandinKilled, DuringTheHandshakeConnectReturns)
{
    ASSERT_NO_FATAL_FAILURE(startStandin());
    client = std::make_unique<kxInfodriver>(&recorder, "kxInfodriver");
    standin->signal(SIGSTOP);
    bool failed = true;
    {
        ReleaseAfter killer(200, signalling(SIGKILL));
        failed = client->connect(device, GetParam().mode, 0);
        EXPECT_TRUE(killer.released()) << "the registration returned while the driver held it";
    }
    // The driver window was found before it died, so connect goes through
    // the handshake against a dead window (every answer 0) and reports that
    // a driver window was known: the handshake does not look at answers.
    EXPECT_FALSE(failed) << "a driver window was known";
    EXPECT_EQ(client->getDriverState(), 0) << "the status was answered 0";
    EXPECT_EQ(standin->wait(), 128 + SIGKILL);
    EXPECT_FALSE(IsWindow(client->getDriverWindow()));

    ASSERT_NO_FATAL_FAILURE(startStandin());
    ASSERT_FALSE(client->connect(device, GetParam().mode, 0));
    ASSERT_FALSE(client->updateSlot(7, "blue", false));
    EXPECT_EQ(standin->command("wait writes 1"), "ok wait writes 1");
}

// Killed, the driver sends no closing notice; the next write finds its
// window gone and the application hears of it once, as of a closing driver.
TEST_P(StandinKilled, WithoutItsNoticeTheNextWriteReportsItOnce)
{
    ASSERT_NO_FATAL_FAILURE(startStandin());
    ASSERT_NO_FATAL_FAILURE(connect(GetParam().mode));
    ASSERT_FALSE(client->updateSlot(1, "blue", false));
    EXPECT_EQ(standin->command("wait writes 1"), "ok wait writes 1");

    standin->signal(SIGKILL);
    EXPECT_EQ(standin->wait(), 128 + SIGKILL);
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(recorder.disconnected, 0) << "nothing tells of a killed driver before a write";

    EXPECT_FALSE(client->updateSlot(2, "pink", false));
    EXPECT_EQ(recorder.disconnected, 1);
    for (unsigned slot = 3; slot <= 5; ++slot)
        EXPECT_FALSE(client->updateSlot(slot, "pink", false));
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(recorder.disconnected, 1) << "told once";
    client.reset();
    EXPECT_EQ(recorder.disconnected, 1) << "and not while the client is deleted";
}

INSTANTIATE_TEST_SUITE_P(Modes, StandinKilled, ::testing::ValuesIn(za_test::clientModes),
                         za_test::ModeCaseName());

// The stand-in is killed while it sends the write's notification back to
// the client, which is itself still blocked in the write: the middle of a
// bridge exchange on both sides.
WNDPROC originalProc = nullptr;
pid_t victim = 0;
LRESULT CALLBACK killOnCopyData(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COPYDATA && victim > 0) {
        kill(victim, SIGKILL);
        victim = 0;
    }
    return originalProc(window, msg, wParam, lParam);
}

TEST_F(StandinFaults, KilledDuringABridgeExchangeTheWriterGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(startStandin());
    ASSERT_NO_FATAL_FAILURE(connect(1));
    const HWND own = client->getMessageWindow();
    originalProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(own, GWLP_WNDPROC));
    SetWindowLongPtrA(own, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(killOnCopyData));
    victim = static_cast<pid_t>(standin->pid());

    EXPECT_FALSE(client->updateSlot(1, "blue", false));
    EXPECT_EQ(victim, 0) << "the notification never came";
    EXPECT_EQ(standin->wait(), 128 + SIGKILL);
    // The notification was being handed over when the sender died: it is
    // delivered, since it had arrived whole.
    ASSERT_TRUE(pumpUntil([&] { return !recorder.slots.empty(); }, 10000))
        << "the notification that had arrived whole was lost";
    EXPECT_EQ(recorder.slots, std::vector<std::string>{"blue"});
    SetWindowLongPtrA(own, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(originalProc));

    ASSERT_NO_FATAL_FAILURE(startStandin());
    ASSERT_FALSE(client->connect(device, 1, 0));
    ASSERT_FALSE(client->updateSlot(2, "pink", false));
    EXPECT_EQ(standin->command("wait writes 1"), "ok wait writes 1");
}

TEST_F(StandinFaults, StoppedDriverHoldsADirectSendUntilItResumes)
{
    ASSERT_NO_FATAL_FAILURE(startStandin());
    ASSERT_NO_FATAL_FAILURE(connect(2));
    standin->signal(SIGSTOP);
    const auto start = Clock::now();
    {
        ReleaseAfter resume(300, signalling(SIGCONT));
        EXPECT_FALSE(client->updateSlot(9, "blue", false));
        // Like SendMessage on Windows, a direct send has no time limit: the
        // write returned only once the driver went on.
        EXPECT_TRUE(resume.released()) << "the write returned while the driver was stopped";
    }
    std::printf("direct send to a stopped driver resumed after 300 ms returned after %.0f ms\n",
                msSince(start));
    // And it was stored, not dropped.
    EXPECT_EQ(standin->command("wait writes 1"), "ok wait writes 1");
}

// The window stays stopped for three times the bound of 1 s: the check is
// that the registration returned while it was still stopped, so a bound
// that grew threefold fails, yet nothing is timed.
TEST_F(StandinFaults, StoppedDriverHoldsABroadcastOnlyForTheBound)
{
    constexpr int boundMs = 1000;
    ASSERT_NO_FATAL_FAILURE(startStandin());
    za_test::ScopedEnv bound("W32_BROADCAST_TIMEOUT_MS", std::to_string(boundMs).c_str());
    standin->signal(SIGSTOP);
    double held = 0;
    {
        ReleaseAfter resume(3 * boundMs, signalling(SIGCONT));
        // No driver for this device: the registration goes by broadcast and
        // meets the stopped stand-in's window.
        client = std::make_unique<kxInfodriver>(&recorder, "kxInfodriver");
        const auto start = Clock::now();
        EXPECT_TRUE(client->connect(device + 5000, 2, 0));
        held = msSince(start);
        EXPECT_FALSE(resume.released()) << "the registration waited for the stopped window";
    }
    std::printf("broadcast registration held by a stopped window: %.0f ms (bound 1000 ms)\n", held);
    RecordProperty("broadcast_held_ms", static_cast<int>(held));
    EXPECT_EQ(standin->command("echo alive"), "ok echo alive");
}

TEST_F(StandinFaults, EitherOrderAndRestartsWork)
{
    // The client first: no driver yet.
    client = std::make_unique<kxInfodriver>(&recorder, "kxInfodriver");
    EXPECT_TRUE(client->connect(device, 2, 0));
    // Then the driver: a new connect finds it.
    ASSERT_NO_FATAL_FAILURE(startStandin());
    ASSERT_FALSE(client->connect(device, 2, 0));
    ASSERT_FALSE(client->updateSlot(1, "blue", false));
    EXPECT_EQ(standin->command("wait writes 1"), "ok wait writes 1");

    // The driver ends as it should, announcing it: the client hears of it.
    standin->signal(SIGTERM);
    EXPECT_EQ(standin->wait(), 0);
    ASSERT_TRUE(pumpUntil([&] { return recorder.disconnected > 0; }, 5000));

    // A new driver for the same device: the old handle reaches nothing, so
    // a write before reconnecting is lost rather than misdelivered.
    ASSERT_NO_FATAL_FAILURE(startStandin());
    EXPECT_NE(client->getDriverWindow(), waitForWindow(device));
    EXPECT_FALSE(client->updateSlot(2, "lost", false));
    EXPECT_EQ(stats().rfind("ok stats writes=0 ", 0), 0u);
    ASSERT_FALSE(client->connect(device, 2, 0));
    ASSERT_FALSE(client->updateSlot(3, "pink", false));
    EXPECT_EQ(standin->command("wait writes 1"), "ok wait writes 1");
    EXPECT_EQ(standin->command("dump"), "ok dump 1");
    EXPECT_EQ(standin->readLine(), "slot 3 \"pink\"");
}

} // namespace
