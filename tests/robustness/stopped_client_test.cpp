// One client of the stand-in stops (SIGSTOP) while others go on: every send
// the driver makes to the stopped client is bounded, the client then counts
// as unregistered (the log says so), and the driver serves the rest again at
// full speed. Before, the first notice to the stopped client froze the
// driver, its console and every other client until the client resumed.
//
// The stopped client is resumed at three times the bound the driver keeps,
// so a driver that waits longer, or without bound, fails these tests
// instead of hanging them. The times printed are figures, not assertions:
// the check is the order of events, that the driver came back while the
// client was still stopped.
#include "kxInfodriver.h"
#include "unread_bytes.h"

#include "za_test/child_process.h"
#include "za_test/pump.h"
#include "za_test/release_after.h"
#include "za_test/scoped_env.h"
#include "za_test/standin.h"
#include "za_test/station.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

using robustness_test::unreadChannelBytes;
using robustness_test::unreadSocketBytes;
using za_test::ChildProcess;
using za_test::readFile;
using za_test::ReleaseAfter;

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

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr int clientTimeoutMs = 2000;
// Where the stopped client is resumed: a small multiple of the bound that
// the call under test keeps.
constexpr int releaseFactor = 3;

struct Silent : IkxInfodriverCallback {};

class StoppedClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int next = 0;
        device = 200 + static_cast<int>(getpid() % 10000) * 10 + next++;
        logFile = stationDir() + "/standin-" + std::to_string(device) + ".log";
    }
    void TearDown() override
    {
        if (peer) {
            peer->signal(SIGCONT);
            peer->closeInput();
            peer->wait();
        }
        client.reset();
        if (standin && standin->wait(0) < 0) {
            standin->signal(SIGCONT);
            standin->write("quit\n");
            EXPECT_EQ(standin->wait(), 0);
        }
    }
    void startStandin(unsigned timeoutMs)
    {
        standin = std::make_unique<ChildProcess>();
        ASSERT_EQ(
            za_test::startStandin(
                *standin,
                {STANDIN_PROGRAM, device, logFile, {"--client-timeout", std::to_string(timeoutMs)}},
                stationDir() + "/standin-stderr.txt"),
            "");
    }
    // What a ReleaseAfter does to the stopped peer.
    std::function<void()> resumePeer()
    {
        return [this] { peer->signal(SIGCONT); };
    }
    // The other client, in a process of its own; returns its 16-bit handle.
    void startPeer(int mode)
    {
        peer = std::make_unique<ChildProcess>();
        ASSERT_TRUE(peer->start({REMOTE_CLIENT, std::to_string(device), std::to_string(mode)},
                                stationDir() + "/peer-stderr.txt"));
        const std::string line = peer->readLine().value_or("<none>");
        ASSERT_EQ(line.rfind("connected 0x", 0), 0u) << line;
        peerHandle = line.substr(10);
    }
    void connect(int mode)
    {
        client = std::make_unique<kxInfodriver>(&silent, "kxInfodriver");
        ASSERT_FALSE(client->connect(device, mode, 0));
    }
    std::string log() const { return readFile(logFile); }
    std::string forgottenLine(unsigned timeoutMs) const
    {
        return "client " + peerHandle + " did not answer within " + std::to_string(timeoutMs) +
               " ms (hung or stopped): forgotten";
    }

    int device = 0;
    std::string logFile;
    std::unique_ptr<ChildProcess> standin;
    std::unique_ptr<ChildProcess> peer;
    std::string peerHandle;
    Silent silent;
    std::unique_ptr<kxInfodriver> client;
};

// What makes the driver send to the stopped client, and what that returns.
struct Action {
    const char *name;
    int mode;            // of this process's client
    const char *command; // a console command, or null for a write of this client
    const char *answer;  // the start of the command's answer
};

class StoppedClientMeetsAnAction : public StoppedClient,
                                   public ::testing::WithParamInterface<Action> {
protected:
    // Runs the action once; returns the command's answer ("" for a write).
    std::string run(int round)
    {
        const Action &a = GetParam();
        if (a.command == nullptr) {
            client->updateSlot(static_cast<unsigned>(round + 1), "blue", false);
            return "";
        }
        return standin->command(a.command, releaseFactor * clientTimeoutMs + 10000);
    }
};

TEST_P(StoppedClientMeetsAnAction, TheDriverForgetsItWithinTheBoundAndServesTheRest)
{
    const Action &a = GetParam();
    ASSERT_NO_FATAL_FAILURE(startStandin(clientTimeoutMs));
    ASSERT_NO_FATAL_FAILURE(startPeer(2));
    ASSERT_NO_FATAL_FAILURE(connect(a.mode));
    ASSERT_EQ(standin->command("wait clients 2"), "ok wait clients 2");

    peer->signal(SIGSTOP);
    double first = 0, second = 0;
    std::string firstAnswer, secondAnswer;
    {
        ReleaseAfter release(releaseFactor * clientTimeoutMs, resumePeer());
        auto start = Clock::now();
        firstAnswer = run(0);
        first = msSince(start);
        EXPECT_FALSE(release.released()) << "the driver waited for the stopped client";
        start = Clock::now();
        secondAnswer = run(1);
        second = msSince(start);
        EXPECT_FALSE(release.released()) << "the driver waited for the forgotten client";
    }
    std::printf("[%s] one client stopped: first %s %.0f ms (bound %d ms), the next %.1f ms\n",
                a.name, a.command ? "command" : "write", first, clientTimeoutMs, second);
    RecordProperty("first_ms", static_cast<int>(first));
    RecordProperty("next_ms", static_cast<int>(second));

    if (a.command) {
        EXPECT_EQ(firstAnswer.rfind(std::string(a.answer) + " clients=2", 0), 0u) << firstAnswer;
        EXPECT_NE(firstAnswer.find(peerHandle + "=timeout"), std::string::npos) << firstAnswer;
        EXPECT_EQ(secondAnswer.rfind(std::string(a.answer) + " clients=1", 0), 0u) << secondAnswer;
    }
    EXPECT_NE(log().find(forgottenLine(clientTimeoutMs)), std::string::npos) << log();
    EXPECT_EQ(standin->command("stats").substr(0, 9), "ok stats ");
    EXPECT_NE(standin->command("stats").find(" clients=1"), std::string::npos);
    EXPECT_EQ(standin->command("echo alive"), "ok echo alive");
}

INSTANTIATE_TEST_SUITE_P(
    Actions, StoppedClientMeetsAnAction,
    ::testing::Values(Action{"write_library", 2, nullptr, nullptr},
                      Action{"write_bridge", 1, nullptr, nullptr},
                      Action{"text_command", 2, "text x 1 12 hello 7 a b", "ok text"},
                      Action{"notify_command", 2, "notify 3 green", "ok notify 3"},
                      Action{"state_command", 2, "state 2", "ok state 2"}),
    [](const ::testing::TestParamInfo<Action> &info) { return std::string(info.param.name); });

// The layer tells a stopped receiver as hung well before a long bound: the
// driver asks for that (SMTO_ABORTIFHUNG), so a long bound costs nothing.
TEST_F(StoppedClient, AHungClientIsGivenUpBeforeALongBound)
{
    constexpr int hungMs = 500;
    {
        // The stand-in's, not ours.
        za_test::ScopedEnv threshold("W32_HUNG_TIMEOUT_MS", std::to_string(hungMs).c_str());
        ASSERT_NO_FATAL_FAILURE(startStandin(600000));
    }
    ASSERT_NO_FATAL_FAILURE(startPeer(2));
    ASSERT_NO_FATAL_FAILURE(connect(2));
    ASSERT_EQ(standin->command("wait clients 2"), "ok wait clients 2");

    peer->signal(SIGSTOP);
    double took = 0;
    {
        ReleaseAfter release(releaseFactor * hungMs, resumePeer());
        const auto start = Clock::now();
        client->updateSlot(1, "blue", false);
        took = msSince(start);
        EXPECT_FALSE(release.released()) << "the driver waited for the stopped client";
    }
    std::printf("write while one client is stopped, hung after 500 ms, bound 600000 ms: %.0f ms\n",
                took);
    EXPECT_NE(log().find(forgottenLine(600000)), std::string::npos) << log();
}

// The stopped client is itself a writer through the bridge, stopped while
// the driver holds its packet: the notice to it and the reply to its packet
// are both bounded, the reply without a second full wait.
TEST_F(StoppedClient, AWriterStoppedInTheMiddleOfItsBridgeWriteHoldsNobody)
{
    ASSERT_NO_FATAL_FAILURE(startStandin(clientTimeoutMs));
    ASSERT_NO_FATAL_FAILURE(startPeer(1));
    ASSERT_NO_FATAL_FAILURE(connect(2));
    ASSERT_EQ(standin->command("wait clients 2"), "ok wait clients 2");

    standin->signal(SIGSTOP);
    const pid_t driver = static_cast<pid_t>(standin->pid());
    // What has reached it: in its sockets, or in the send channels that
    // frames between processes of this version travel in.
    auto unread = [driver] {
        long sockets = unreadSocketBytes(driver), channels = unreadChannelBytes(driver);
        return sockets < 0 || channels < 0 ? -1 : sockets + channels;
    };
    const long before = unread();
    ASSERT_GE(before, 0) << "the kernel's socket diagnostics or the process's memory cannot be read here";
    peer->write("write 5 red\n");
    // The peer sends its packet (a 512-byte text and more) and waits: it is
    // out once the stopped driver holds that much more unread.
    ASSERT_TRUE(za_test::pumpUntil([&] { return unread() >= before + static_cast<long>(512); }, 10000))
        << "the peer's packet did not reach the driver";
    peer->signal(SIGSTOP);
    standin->signal(SIGCONT);
    double took = 0;
    {
        // Between one bound and two: a reply that waited a second full bound
        // after the notice would return after the release.
        ReleaseAfter release(clientTimeoutMs * 3 / 2, resumePeer());
        const auto start = Clock::now();
        client->updateSlot(6, "blue", false);
        took = msSince(start);
        EXPECT_FALSE(release.released()) << "the driver waited for the stopped writer";
    }
    std::printf("write while a stopped bridge writer's packet is served: %.0f ms (bound %d ms)\n",
                took, clientTimeoutMs);
    EXPECT_EQ(standin->command("wait writes 2"), "ok wait writes 2");
    // The reply to the stopped writer goes out after its slot is stored: it
    // is offered for 1 ms and then logged. The bound only turns a reply
    // that never comes into a failure.
    const std::string notTaken = "BRIDGE_REPLY to " + peerHandle + "=timeout: not taken";
    za_test::pollUntil([&] { return log().find(notTaken) != std::string::npos; }, 10000);
    const std::string text = log();
    EXPECT_NE(text.find("slot 5 \"red\": stored"), std::string::npos) << text;
    EXPECT_NE(text.find(forgottenLine(clientTimeoutMs)), std::string::npos) << text;
    EXPECT_NE(text.find(notTaken), std::string::npos) << text;
}

} // namespace
