// The toolkit itself, on both systems: children started with arguments and
// environment, their exit codes, their pipes and deadlines; waiting;
// environment guards; the recording callback.
#include "za_test/child_process.h"
#include "za_test/fake_driver.h"
#include "za_test/pump.h"
#include "za_test/recording_callback.h"
#include "za_test/release_after.h"
#include "za_test/scoped_env.h"
#include "za_test/standin.h"
#include "za_test/station.h"
#include "za_test/time_bound.h"

#include "infodriver_window_name.h"
#include "kxInfodriverProtocol.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Names the mode that a re-run of this program takes; runChildMode reads its value.
constexpr const char *childVariable = "ZA_TOOLKIT_CHILD";

// Child modes: this program again, told by childVariable what to do before
// GoogleTest starts.
int runChildMode(const std::string &mode)
{
    // "exit:N" prints "bye" and returns N as read by atoi. For example, "exit:42" gives 42, and
    // text that is not a number gives 0. "env:NAME" prints NAME's value, or "<unset>" when NAME is
    // absent.
    if (mode.rfind("exit:", 0) == 0) {
        std::printf("bye\n");
        return std::atoi(mode.c_str() + 5);
    }
    if (mode.rfind("env:", 0) == 0) {
        const char *value = std::getenv(mode.c_str() + 4);
        std::printf("%s\n", value ? value : "<unset>");
        return 0;
    }
    // Each answer is flushed at once, so the parent's readLine sees it while the child is still
    // waiting for more input. The loop ends only at the end of standard input.
    if (mode == "echo") {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::printf("echo %s\n", line.c_str());
            std::fflush(stdout);
        }
        return 0;
    }
    if (mode == "stderr") {
        std::fprintf(stderr, "to stderr\n");
        return 0;
    }
    if (mode == "console") { // answers every line as the stand-in's console does
        std::string line;
        while (std::getline(std::cin, line)) {
            std::printf("ok %s\n", line.c_str());
            std::fflush(stdout);
        }
        return 0;
    }
    // A negative status tells childDone to let the program go on into GoogleTest, where
    // ArgumentsChild can see the arguments.
    if (mode == "args")
        return -1; // printed later, by ArgumentsChild
    // Sleeps far beyond every bound the tests use, so only a kill or a missed deadline ends the
    // wait for it.
    if (mode == "hang") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    // An unknown mode ends the child with 99, which no test expects.
    return 99;
}

// Runs during static initialisation, before main. In a child, output is flushed and std::_Exit
// skips static destructors and atexit handlers, so the exit code is exactly the mode's status.
[[maybe_unused]] const bool childDone = [] {
    if (const char *mode = std::getenv(childVariable)) {
        const int status = runChildMode(mode);
        if (status < 0)
            return true;
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return true;
}();

// The windows of the pump tests stay among themselves.
const std::string &station = za_test::useProgramStation();

// Builds the "NAME=value" environment entry that selects a child mode.
std::string mode(const std::string &name)
{
    return std::string(childVariable) + "=" + name;
}

TEST(ChildProcess, ReportsTheExitCode)
{
    // Each code gets a fresh child; 127 is included among the ordinary exit codes.
    for (int code : {0, 1, 3, 42, 127}) {
        SCOPED_TRACE(code);
        za_test::ChildProcess child;
        ASSERT_TRUE(child.startSelf({}, {mode("exit:" + std::to_string(code))}));
        EXPECT_EQ(child.wait(), code);
        EXPECT_FALSE(child.running());
        // Once the child has been reaped, a zero bound still returns the kept status.
        EXPECT_EQ(child.wait(0), code) << "asked again";
    }
}

TEST(ChildProcess, OutputEndsWithTheChild)
{
    za_test::ChildProcess child;
    ASSERT_TRUE(child.startSelf({}, {mode("exit:0")}));
    EXPECT_EQ(child.readLine(), "bye");
    // After "bye" the child's output has ended, so readLine gives nothing instead of running out
    // its default bound.
    EXPECT_EQ(child.readLine(), std::nullopt);
    EXPECT_EQ(child.wait(), 0);
}

TEST(ChildProcess, OutputWrittenBeforeTheEndIsKeptForReading)
{
    za_test::ChildProcess child;
    ASSERT_TRUE(child.startSelf({}, {mode("exit:5")}));
    // The child has already ended, but the line it wrote is still waiting to be read.
    EXPECT_EQ(child.wait(), 5);
    EXPECT_EQ(child.readLine(), "bye");
}

TEST(ChildProcess, EnvironmentEditsApplyOnTopOfOurs)
{
    za_test::ScopedEnv kept("ZA_TOOLKIT_KEPT", "ours");
    za_test::ScopedEnv removed("ZA_TOOLKIT_REMOVED", "ours");
    za_test::ScopedEnv replaced("ZA_TOOLKIT_REPLACED", "ours");
    const struct {
        const char *name;
        const char *seen;
    } cases[] = {
        {"ZA_TOOLKIT_KEPT", "ours"},
        {"ZA_TOOLKIT_REMOVED", "<unset>"},
        {"ZA_TOOLKIT_REPLACED", "theirs"},
        {"ZA_TOOLKIT_ADDED", "new value"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        za_test::ChildProcess child;
        // Every case starts a child with the same three edits and checks one name. A bare name
        // removes the variable, "NAME=value" replaces or adds it, and untouched variables are
        // inherited.
        ASSERT_TRUE(child.startSelf({}, {mode(std::string("env:") + c.name), "ZA_TOOLKIT_REMOVED",
                                         "ZA_TOOLKIT_REPLACED=theirs", "ZA_TOOLKIT_ADDED=new value"}));
        EXPECT_EQ(child.readLine(), c.seen);
        EXPECT_EQ(child.wait(), 0);
    }
}

// The "args" child prints the arguments it was given. GoogleTest has them
// only once it is initialised, so this child works from a test
// environment, before the first test.
class ArgumentsChild : public ::testing::Environment {
public:
    // Runs once GoogleTest has parsed the command line. Only an "args" child prints and leaves;
    // every other run goes on to the tests.
    void SetUp() override
    {
        const char *mode = std::getenv(childVariable);
        if (!mode || std::string(mode) != "args")
            return;
        for (const std::string &arg : ::testing::internal::GetArgvs())
            std::printf("arg [%s]\n", arg.c_str());
        std::fflush(nullptr);
        std::_Exit(0);
    }
};
// Registered during static initialisation; GoogleTest takes ownership of the environment object.
[[maybe_unused]] auto *const argumentsChild = ::testing::AddGlobalTestEnvironment(new ArgumentsChild);

TEST(ChildProcess, ArgumentsArriveUnchanged)
{
    // The arguments cover blanks, an embedded quote, a trailing backslash, an empty string and a
    // tab. Each must reach the child byte for byte.
    const std::vector<std::string> args = {"plain",      "two words",   "quote\"inside",
                                           "trailing\\", "back\\slash", "",
                                           "tab\there"};
    za_test::ChildProcess child;
    ASSERT_TRUE(child.startSelf(args, {mode("args")}));
    std::vector<std::string> seen;
    while (auto line = child.readLine())
        if (line->rfind("arg [", 0) == 0)
            seen.push_back(line->substr(5, line->size() - 6));
    EXPECT_EQ(child.wait(), 0);
    // The program's path first, then the arguments as given.
    ASSERT_EQ(seen.size(), 1 + args.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()), args);
}

TEST(ChildProcess, CommandsGoInAndAnswersComeOut)
{
    za_test::ChildProcess child;
    ASSERT_TRUE(child.startSelf({}, {mode("echo")}));
    EXPECT_EQ(child.command("hello"), "echo hello");
    child.write("one\ntwo\nthree\n");
    // The prefix "echo th" passes over "echo one" and "echo two", so all three lines come back,
    // ending with the matching one.
    EXPECT_EQ(child.readUntil("echo th"),
              (std::vector<std::string>{"echo one", "echo two", "echo three"}));
    child.closeInput();
    EXPECT_EQ(child.wait(), 0) << "the end of its input ends it";
}

TEST(ChildProcess, StandardErrorGoesToItsFile)
{
    const std::string path = za_test::selfDirectory() + "toolkit-test-stderr.txt";
    za_test::ChildProcess child;
    ASSERT_TRUE(child.startSelf({}, {mode("stderr")}, path));
    EXPECT_EQ(child.wait(), 0);
    const std::string text = za_test::readFile(path);
    // Only the first line is compared, cut at the first CR or LF, so either line ending passes.
    EXPECT_EQ(text.substr(0, text.find_first_of("\r\n")), "to stderr");
    std::remove(path.c_str());
}

TEST(ChildProcess, AMissingProgramDoesNotStart)
{
    za_test::ChildProcess child;
    EXPECT_FALSE(child.start({za_test::selfDirectory() + "no-such-program.exe"}));
    EXPECT_FALSE(child.running());
    // A child that never started answers at once: wait gives -1 and readLine gives nothing, even
    // with a zero bound.
    EXPECT_EQ(child.wait(0), -1);
    EXPECT_EQ(child.readLine(0), std::nullopt);
    za_test::ChildProcess empty;
    // An empty argument list names no program, so nothing starts.
    EXPECT_FALSE(empty.start({}));
}

// The bounds below only make a hung child fail the test instead of hanging
// it; they measure nothing.
TEST(ChildProcess, AHungChildIsGivenUpOnAndKilled)
{
    za_test::ChildProcess child;
    ASSERT_TRUE(child.startSelf({}, {mode("hang")}));
    EXPECT_EQ(child.readLine(50), std::nullopt);
    EXPECT_EQ(child.wait(50), -1);
    EXPECT_TRUE(child.running()) << "a wait that ran out leaves it running";
    child.kill();
    // After kill, wait reports killedStatus rather than an exit code the child chose.
    EXPECT_EQ(child.wait(), za_test::killedStatus);
    EXPECT_FALSE(child.running());
}

TEST(ChildProcess, KillingByProcessIdEndsIt)
{
    za_test::ChildProcess child;
    ASSERT_TRUE(child.startSelf({}, {mode("hang")}));
    ASSERT_GT(child.pid(), 0);
    za_test::killProcess(child.pid());
    EXPECT_EQ(child.wait(), za_test::killedStatus);
    za_test::killProcess(-1); // nothing to end: no effect
}

TEST(ChildProcess, ReadingAFileThatIsNotThereGivesNothing)
{
    EXPECT_EQ(za_test::readFile(za_test::selfDirectory() + "no-such-file.txt"), "");
}

// A window of this thread that counts what reaches it.
struct CountingWindow {
    // Counts each WM_USER and returns 1, which is what SendMessageA hands back to its caller.
    // Every other message goes to DefWindowProcA.
    static LRESULT CALLBACK proc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
    {
        if (msg == WM_USER) {
            ++count;
            if (onMessage)
                onMessage();
        }
        return msg == WM_USER ? 1 : DefWindowProcA(window, msg, wParam, lParam);
    }
    CountingWindow()
    {
        WNDCLASSA wc{};
        wc.lpfnWndProc = proc;
        wc.lpszClassName = "zaToolkitCounting";
        // Every test registers the class again. A repeated registration fails but leaves the first
        // one usable, so the result is not checked.
        RegisterClassA(&wc);
        // HWND_MESSAGE makes a message-only window: it is never shown, yet it receives posted and
        // sent messages.
        window = CreateWindowExA(0, "zaToolkitCounting", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 nullptr, nullptr);
        // count and onMessage are static and shared by every instance, so each construction starts
        // them afresh for its test.
        count = 0;
        onMessage = nullptr;
    }
    ~CountingWindow()
    {
        DestroyWindow(window);
        onMessage = nullptr;
    }
    HWND window;
    static inline std::atomic<int> count{0};
    // Runs inside the procedure: what only serving the message can cause.
    static inline std::function<void()> onMessage;
};

TEST(Pump, ServesPostedAndSentMessagesUntilTheConditionHolds)
{
    CountingWindow counting;
    ASSERT_NE(counting.window, nullptr);
    PostMessageA(counting.window, WM_USER, 0, 0);
    PostMessageA(counting.window, WM_USER, 0, 0);
    // Two messages are queued. pumpUntil stops after the first, which makes the condition true,
    // and leaves the second for servePending, which reports 1.
    EXPECT_TRUE(za_test::pumpUntil([&] { return counting.count >= 1; }));
    EXPECT_EQ(counting.count, 1) << "stops at the first message that makes it true";
    EXPECT_EQ(za_test::servePending(), 1);
    EXPECT_EQ(counting.count, 2);

    // A message sent from another thread is delivered only when this thread serves messages. The
    // sender stays blocked until pumpUntil runs, so the join must come after it.
    std::thread sender([&] { SendMessageA(counting.window, WM_USER, 0, 0); });
    EXPECT_TRUE(za_test::pumpUntil([&] { return counting.count >= 3; }));
    sender.join();
    EXPECT_EQ(za_test::servePending(), 0);
}

TEST(Pump, ServesOneMessageAtATime)
{
    CountingWindow counting;
    PostMessageA(counting.window, WM_USER, 0, 0);
    PostMessageA(counting.window, WM_USER, 0, 0);
    EXPECT_TRUE(za_test::serveOne());
    EXPECT_EQ(counting.count, 1);
    EXPECT_TRUE(za_test::serveOne());
    // An empty queue makes serveOne return false.
    EXPECT_FALSE(za_test::serveOne());
    EXPECT_EQ(counting.count, 2);
}

TEST(Pump, ServesWhileWorkRunsOnAnotherThread)
{
    CountingWindow counting;
    LRESULT result = 0;
    // The work thread blocks in SendMessageA until this thread's pump serves the message. result
    // is therefore the 1 returned by proc.
    EXPECT_TRUE(
        za_test::pumpWhileRunning([&] { result = SendMessageA(counting.window, WM_USER, 0, 0); }));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(counting.count, 1);
    // A bound only, so that work that never ends fails instead of hanging.
    EXPECT_FALSE(za_test::pumpWhileRunning(
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }, 0));
}

TEST(Pump, AChildCanBeWaitedForWithoutServingMessages)
{
    CountingWindow counting;
    PostMessageA(counting.window, WM_USER, 0, 0);
    za_test::ChildProcess child;
    // With serving turned off, the message posted above stays queued through readLine and wait.
    child.serveMessages(false);
    ASSERT_TRUE(child.startSelf({}, {mode("exit:0")}));
    EXPECT_EQ(child.readLine(), "bye");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(counting.count, 0) << "nothing served while waiting";
    EXPECT_EQ(za_test::servePending(), 1);

    // This child ends only when its input closes, which only serving the
    // posted message does: the wait has to serve it, whatever the timing.
    za_test::ChildProcess serving;
    ASSERT_TRUE(serving.startSelf({}, {mode("echo")}));
    // The echo child's input is closed only inside the message procedure. wait must therefore
    // dispatch the posted message to ever see the child end.
    CountingWindow::onMessage = [&serving] { serving.closeInput(); };
    PostMessageA(counting.window, WM_USER, 0, 0);
    EXPECT_EQ(serving.wait(), 0);
    EXPECT_EQ(counting.count, 2) << "served while waiting";
}

TEST(Pump, GivesUpAtTheDeadline)
{
    // A false condition fails at every bound, and a true one succeeds even at 0. This shows the
    // condition is checked before the deadline.
    for (int timeoutMs : {0, 1, 30}) {
        SCOPED_TRACE(timeoutMs);
        EXPECT_FALSE(za_test::pumpUntil([] { return false; }, timeoutMs));
        EXPECT_FALSE(za_test::pollUntil([] { return false; }, timeoutMs));
        EXPECT_TRUE(za_test::pumpUntil([] { return true; }, timeoutMs));
        EXPECT_TRUE(za_test::pollUntil([] { return true; }, timeoutMs));
    }
}

TEST(Pump, PollSeesAnotherThreadsChange)
{
    std::atomic<bool> set{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        set = true;
    });
    // The setter flips the flag after about 5 ms, well inside pollUntil's default bound.
    EXPECT_TRUE(za_test::pollUntil([&] { return set.load(); }));
    setter.join();
}

std::string valueOf(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "<unset>";
}

TEST(Standin, ArgumentsNameTheDeviceTheLogAndTheRest)
{
    // A device alone gives "--device N". A log path adds "--log path", and any further arguments
    // follow in the order given.
    EXPECT_EQ(za_test::standinArguments({"p", 7}), (std::vector<std::string>{"--device", "7"}));
    EXPECT_EQ(za_test::standinArguments({"p", 7, "log.txt", {"--client-timeout", "20"}}),
              (std::vector<std::string>{"--device", "7", "--log", "log.txt", "--client-timeout",
                                        "20"}));
}

// A stand-in that does not answer as a ready one does is reported with the
// reason, within the bound (which only turns a hang into a failure).
TEST(Standin, StartWaitsForTheReadyAnswerAndSaysWhyItDidNotCome)
{
    const struct {
        const char *mode;
        const char *inReason; // null: ready
    } cases[] = {{"console", nullptr},
                 {"exit:3", "answered \"bye\""},
                 {"stderr", "to stderr"},
                 {"hang", "no answer"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        za_test::ScopedEnv childMode(childVariable, c.mode); // inherited by the child
        za_test::ChildProcess child;
        // The mode's first letter (c, e, s or h) gives each case its own standard error file.
        const std::string stderrPath = station + "/standin-stderr-" + c.mode[0] + ".txt";
        const std::string why =
            za_test::startStandin(child, {za_test::selfPath(), 7}, stderrPath, 1000);
        if (!c.inReason) {
            EXPECT_EQ(why, "");
            continue;
        }
        EXPECT_NE(why.find("device 7 is not ready"), std::string::npos) << why;
        EXPECT_NE(why.find(c.inReason), std::string::npos) << why;
    }
    za_test::ChildProcess missing;
    // A program that cannot be started has its path named in the reason.
    EXPECT_EQ(za_test::startStandin(missing, {za_test::selfDirectory() + "no-such-program.exe", 7},
                                    ""),
              "cannot start " + za_test::selfDirectory() + "no-such-program.exe");
}

// The client end of a fake driver: keeps what reaches it.
LRESULT CALLBACK packetSink(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The pointer is taken from the first WM_NCCREATE, and this class's only window is the test's,
    // created with &packets. Every later packet is appended there.
    static std::vector<std::string> *kept = nullptr;
    if (msg == WM_NCCREATE)
        kept = static_cast<std::vector<std::string> *>(
            reinterpret_cast<const CREATESTRUCTA *>(lParam)->lpCreateParams);
    if (msg != WM_COPYDATA)
        return DefWindowProcA(window, msg, wParam, lParam);
    const auto *packet = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
    // The payload is taken by cbData, not up to a NUL, so "a\0b" is kept as three bytes.
    kept->push_back(std::to_string(packet->dwData) + " " +
                    std::string(static_cast<const char *>(packet->lpData), packet->cbData));
    // This value reaches the driver's sendPacket as its result, which the test checks.
    return 7;
}

TEST(FakeDriver, AnswersRecordsAndSendsToItsRegisteredClient)
{
    using Received = za_test::FakeDriver::Received;
    std::vector<std::string> observed;
    za_test::FakeDriver driver(61, [&](int device, const Received &m) {
        observed.push_back(std::to_string(device) + " " + std::to_string(m.msg));
    });
    ASSERT_NE(driver.window(), nullptr);
    char name[INFODRIVER_WINDOW_NAME_SIZE];
    EXPECT_EQ(FindWindowA(INFODRIVER_WINDOW_CLASS, infodriverWindowName(name, 61)), driver.window());
    double now = 0;
    // Each call returns 1, then 2, and so on, so the nth received message is stamped n.
    driver.clock = [&] { return now += 1; };
    driver.answer(IFD_QUERY_MAX_SLOTS, 100);
    driver.answerWith(IFD_QUERY_STATUS, [](const Received &m) { return LRESULT(m.wParam + 1); });
    int hooked = 0;
    driver.onReceive = [&](const Received &) {
        // The observer has already appended for this message, so observed.size() equals the
        // running hook count.
        EXPECT_EQ(observed.size(), ++hooked + 0u) << "the observer has it first";
    };

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = packetSink;
    windowClass.lpszClassName = "zaToolkitPacketSink";
    RegisterClassA(&windowClass);
    std::vector<std::string> packets;
    const HWND client = CreateWindowExA(0, "zaToolkitPacketSink", "", 0, 0, 0, 0, 0, nullptr,
                                        nullptr, nullptr, &packets);
    ASSERT_NE(client, nullptr);
    // Only the low 16 bits of the client handle are sent. client() is later expected to give back
    // exactly this value.
    const WPARAM client16 = reinterpret_cast<uintptr_t>(client) & 0xFFFF;
    const HWND w = driver.window();
    // Both registrations are received and reach the observer as device 61, the driver's own. The
    // one naming device 62 does not replace the stored client, as the client() check below shows.
    EXPECT_EQ(SendMessageA(w, IFD_REGISTER_LIBRARY, client16, 61), 0) << "unset: 0";
    EXPECT_EQ(SendMessageA(w, IFD_REGISTER_LIBRARY, 0x1234, 62), 0) << "another device's";
    EXPECT_EQ(SendMessageA(w, IFD_QUERY_MAX_SLOTS, 0, 0), 100);
    EXPECT_EQ(SendMessageA(w, IFD_QUERY_STATUS, 4, 0), 5);
    // received then holds four messages: two registrations and two queries.
    SendMessageA(w, WM_USER - 1, 0, 0); // the system's own range is not recorded

    ASSERT_EQ(driver.received.size(), 4u);
    for (size_t i = 0; i < driver.received.size(); ++i) {
        EXPECT_EQ(driver.received[i].carrier, "direct");
        EXPECT_EQ(driver.received[i].at, i + 1.0) << "stamped on arrival";
    }
    const std::string registration = "61 " + std::to_string(IFD_REGISTER_LIBRARY);
    EXPECT_EQ(observed, (std::vector<std::string>{registration, registration,
                                                  "61 " + std::to_string(IFD_QUERY_MAX_SLOTS),
                                                  "61 " + std::to_string(IFD_QUERY_STATUS)}));
    EXPECT_EQ(hooked, 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(driver.client()), client16);
    // Delivered to the registered client as WM_COPYDATA; packetSink records it and answers 7.
    EXPECT_EQ(driver.sendPacket(0x0AA80005, std::string("a\0b", 3)), 7);
    EXPECT_EQ(packets,
              (std::vector<std::string>{std::to_string(0x0AA80005) + " " + std::string("a\0b", 3)}));
    DestroyWindow(client);
}

TEST(ScopedEnv, RestoresWhatWasThere)
{
    const struct {
        const char *before; // null: unset
        const char *inside; // null: removed
    } cases[] = {{"old", "new"}, {nullptr, "new"}, {"old", nullptr}, {nullptr, nullptr}};
    const char *name = "ZA_TOOLKIT_SCOPED";
    for (const auto &c : cases) {
        za_test::setVariable(name, c.before);
        {
            za_test::ScopedEnv guard(name, c.inside);
            EXPECT_EQ(valueOf(name), c.inside ? c.inside : "<unset>");
        }
        EXPECT_EQ(valueOf(name), c.before ? c.before : "<unset>");
    }
    // Leaves the variable unset for whatever runs next.
    za_test::setVariable(name, nullptr);
}

constexpr const char *earlyName = "ZA_TOOLKIT_EARLY";

void failsHalfWay()
{
    za_test::ScopedEnv guard(earlyName, "inside");
    ASSERT_EQ(valueOf(earlyName), "inside");
    // FAIL returns from failsHalfWay, and guard's destructor still restores the outer value.
    FAIL() << "an early return, as a failed assertion makes";
}

TEST(ScopedEnv, RestoresWhenAnAssertionReturnsEarly)
{
    za_test::ScopedEnv outer(earlyName, "outside");
    // The statement in EXPECT_FATAL_FAILURE cannot use this test's local variables, which is why
    // the failing part is a free function using the constant earlyName. The message is matched by
    // substring.
    EXPECT_FATAL_FAILURE(failsHalfWay(), "an early return");
    EXPECT_EQ(valueOf(earlyName), "outside");
}

TEST(ScopedEnv, ChildrenSeeTheGuardedValue)
{
    za_test::ScopedEnv guard("ZA_TOOLKIT_INHERITED", "guarded");
    za_test::ChildProcess child;
    ASSERT_TRUE(child.startSelf({}, {mode("env:ZA_TOOLKIT_INHERITED")}));
    EXPECT_EQ(child.readLine(), "guarded");
    EXPECT_EQ(child.wait(), 0);
}

TEST(RecordingCallback, RecordsEveryCallInEitherStyle)
{
    using Style = za_test::RecordingCallback::Style;
    std::vector<std::string> sunk, during;
    za_test::RecordingCallback shortStyle;
    za_test::RecordingCallback callStyle(Style::Calls,
                                         [&](const std::string &call) { sunk.push_back(call); });
    callStyle.during = [&](const std::string &call) {
        during.push_back(call);
        EXPECT_EQ(sunk.back(), call) << "the sink has it first";
    };
    // The same five calls go through the interface to both styles. Each style's calls list should
    // hold them once.
    for (IkxInfodriverCallback *callback : {static_cast<IkxInfodriverCallback *>(&shortStyle),
                                            static_cast<IkxInfodriverCallback *>(&callStyle)}) {
        callback->onConnected(1);
        callback->onStateChange(1, 2);
        callback->onSlotNotify(1, 7, "green leaf");
        callback->onTextMessage(7, 1, "hello there", "a", "");
        callback->onDisconnected(1);
    }
    // The short style prints one word and the arguments, with the texts of onTextMessage in
    // brackets so an empty one shows as [].
    EXPECT_EQ(shortStyle.calls,
              (std::vector<std::string>{"connected 1", "state 1 2", "slot 1 7 green leaf",
                                        "text 7 1 [hello there] [a] []", "disconnected 1"}));
    const std::vector<std::string> calls = {"onConnected(1)", "onStateChange(1, 2)",
                                            "onSlotNotify(1, 7, \"green leaf\")",
                                            "onTextMessage(7, 1, \"hello there\", \"a\", \"\")",
                                            "onDisconnected(1)"};
    EXPECT_EQ(callStyle.calls, calls);
    EXPECT_EQ(sunk, calls);
    EXPECT_EQ(during, calls);
}

} // namespace

TEST(ReleaseAfter, RunsOnceWhenTheDelayPassesOrAtTheLatestWhenItGoes)
{
    std::atomic<int> runs{0};
    {
        za_test::ReleaseAfter release(20, [&] { ++runs; });
        // The 10000 ms bound only turns a release that never comes into a failure.
        ASSERT_TRUE(za_test::pollUntil([&] { return runs.load() == 1; }, 10000));
        EXPECT_TRUE(release.released());
    }
    // Leaving the scope after the release does not run the action again.
    EXPECT_EQ(runs.load(), 1);

    runs = 0;
    {
        // The delay is never reached within the test, so only the destructor can run the action.
        za_test::ReleaseAfter release(600000, [&] { ++runs; });
        EXPECT_FALSE(release.released());
    }
    EXPECT_EQ(runs.load(), 1) << "a peer is released even when the test ends first";
}

// Only a small whole number scales the bounds; anything else leaves them as
// they are, so a stray value never loosens a native run by much or makes a
// bound zero.
TEST(TimeBound, FactorIsASmallWholeNumberOrOne)
{
    const struct {
        const char *text;
        int factor;
    } cases[] = {
        {nullptr, 1}, {"", 1},    {"1", 1},  {"10", 10}, {"99", 99}, {"0", 1},
        {"00", 1},    {"100", 1}, {"-5", 1}, {"2x", 1},  {" 3", 1},  {"fast", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(za_test::parseTimeFactor(c.text), c.factor) << (c.text ? c.text : "(unset)");
}

TEST(TimeBound, ScalesByThisProcessFactorWithoutOverflow)
{
    const int factor = za_test::timeFactor();
    EXPECT_EQ(za_test::timeBound(1000), 1000 * factor);
    // INT_MAX stays INT_MAX instead of overflowing when the factor is above 1.
    EXPECT_EQ(za_test::timeBound(INT_MAX), INT_MAX);
}
