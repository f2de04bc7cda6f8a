// The bridge between two real processes: this program, run again as the peer
// (bridge_peer.cpp), owns the target windows; every exchange crosses the
// layer's process boundary, and the reply arrives as a sent message while
// bridgeSend is blocked.
#include "vornwm32.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bridge_peer.h"
#include "bridge_window.h"

// Copied into the peer's environment, so the peer shares W32_STATION and every other variable.
extern char **environ;

namespace {

// Its value shows in the peer's report as the high 16 bits of dwData, 2726 being 0x0AA6.
constexpr UINT IFD_WRITE_SLOT = 2726;
constexpr int startTimeoutMs = 10000;
constexpr auto exitTimeout = std::chrono::seconds(10);

// Every run gets a station of its own, so that no other test's windows are
// reachable and nothing is left behind.
class PrivateStation : public testing::Environment {
public:
    // mkdtemp fills the XXXXXX in place, so the string's own buffer is passed; the directory is
    // exported before any test starts a peer.
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vornwm32-station-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        setenv("W32_STATION", dir.c_str(), 1);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

private:
    std::string dir;
};
// Registered during static initialisation; gtest takes ownership and runs SetUp before the first
// test.
const auto *const station = testing::AddGlobalTestEnvironment(new PrivateStation);

// Rebuilds a handle from the number the peer printed.
HWND handleFromNumber(unsigned long value)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

// The peer process: started by the constructor, told to quit and reaped by
// the destructor (killed if it does not end in time).
class Peer {
public:
    Peer()
    {
        // The peer's stdout, used only to read its first line with the two window handles.
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The dup2 copy on stdout has no close-on-exec, so the peer gets stdout while both
        // original pipe ends close at exec.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            env.emplace_back(*e);
        // With this variable the same program starts as the serving peer.
        env.push_back(std::string(bridge_peer::modeVariable) + "=serve");
        std::vector<char *> envp;
        for (std::string &entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        // Runs this same executable again.
        char program[] = "/proc/self/exe";
        char *argv[] = {program, nullptr};
        const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end is closed, so the read sees end of file if the peer exits without
        // printing.
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            throw std::runtime_error("posix_spawn failed");
        }
        const std::string line = readLine(out[0]);
        close(out[0]);
        unsigned long a = 0, s = 0;
        // Two hex numbers separated by white space; if the line was cut short, the handles stay 0
        // and SetUp fails.
        std::istringstream(line) >> std::hex >> a >> s;
        answering = handleFromNumber(a);
        silent = handleFromNumber(s);
    }

    ~Peer()
    {
        // QUIT goes only to a peer that reported its handles; any peer must then end within
        // exitTimeout or it is killed.
        if (answering) {
            BridgeWindow quitter;
            bridgeSend(quitter.hwnd(), answering, bridge_peer::QUIT, 0, 0, 0, 0);
        }
        const auto deadline = std::chrono::steady_clock::now() + exitTimeout;
        int status = 0;
        // Polls every 5 ms instead of blocking, so a hung peer cannot hang the test run.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the peer did not end in time";
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Only a normal exit with status 0 passes.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "peer status " << status;
    }

    pid_t pid = -1;
    HWND answering = nullptr;
    HWND silent = nullptr;

private:
    // Reads until a line feed arrives, the deadline passes or the pipe ends; whatever arrived is
    // returned, maybe without a line feed.
    static std::string readLine(int fd)
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs);
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char chunk[128];
            const ssize_t got = read(fd, chunk, sizeof chunk);
            if (got <= 0)
                break;
            line.append(chunk, static_cast<size_t>(got));
        }
        return line;
    }
};

// Two lowercase hex digits per byte; the 3-byte buffer holds them plus the terminator, e.g. "blue"
// gives 626c7565.
std::string hex(const std::string &bytes)
{
    std::string text;
    for (unsigned char c : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", c);
        text += pair;
    }
    return text;
}

// What the peer saw of the previous request, in its own words.
std::string report(HWND own, const Peer &peer)
{
    // The peer fills text with its report; strnlen keeps a missing terminator from running past
    // the array.
    char text[bridgeTextSize] = "";
    bridgeSend(own, peer.answering, bridge_peer::REPORT, 0, reinterpret_cast<LPARAM>(text), bridgeTextSize, 1);
    return std::string(text, strnlen(text, bridgeTextSize));
}

class vornwm32AcrossProcesses : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(peer.answering && peer.silent) << "the peer did not start"; }

    // Declared before sender, so the peer is started first and told to quit only after sender's
    // window is destroyed.
    Peer peer;
    BridgeWindow sender;
};

TEST_F(vornwm32AcrossProcesses, TextRequestLayoutAndReplyDuringTheBlockedSend)
{
    char buffer[bridgeTextSize] = "blue";
    // Replies are counted from here, so the check does not depend on what the window recorded
    // before.
    const size_t before = sender.packets().size();
    EXPECT_EQ(bridgeSend(sender.hwnd(), peer.answering, IFD_WRITE_SLOT, 0x8005, reinterpret_cast<LPARAM>(buffer),
                         0, 1),
              0);
    // Recorded before bridgeSend returned, sent by another process: the reply
    // was dispatched inside the blocked call.
    ASSERT_EQ(sender.packets().size(), before + 1);
    const PacketRecord &reply = sender.packets().back();
    EXPECT_TRUE(reply.inSendMessage);
    EXPECT_EQ(reply.dwData, 0x0BA80000u);
    // In text mode the reply carries 512 bytes: the buffer's text padded with zeros.
    EXPECT_EQ(reply.cbData, 512u);
    EXPECT_EQ(reply.data, "blue" + std::string(508, '\0'));

    // The request as the peer saw it: message 0x0AA6 in the high 16 bits of dwData, wParam 0x8005
    // in the low 16, cb 512, and the hex of the first 32 bytes, "blue" then zeros.
    EXPECT_EQ(report(sender.hwnd(), peer), "dw=0aa68005 cb=512 data=626c7565" + std::string(56, '0'));

    char word[bridgeTextSize] = "pink";
    // Returns 4, the length of the text copied back into word within the 16 bytes given.
    EXPECT_EQ(bridgeSend(sender.hwnd(), peer.answering, bridge_peer::UPPER, 1, reinterpret_cast<LPARAM>(word), 16, 1),
              4);
    EXPECT_STREQ(word, "PINK");
}

TEST_F(vornwm32AcrossProcesses, NumberRequestLayout)
{
    // In mode 2 the number travels as eight hex digits, "00001234", padded with zeros to 16 bytes,
    // and 0x1234 comes back.
    EXPECT_EQ(bridgeSend(sender.hwnd(), peer.answering, bridge_peer::RETURN_NUMBER, 7, 0x1234, 0, 2), 0x1234);
    const PacketRecord &reply = sender.packets().back();
    EXPECT_EQ(reply.dwData, 0x0BA81234u);
    EXPECT_EQ(reply.cbData, 16u);
    EXPECT_EQ(reply.data, std::string("00001234") + std::string(8, '\0'));
    // wParam 7 sits in the low 16 bits of dwData; the report shows all 16 bytes in hex.
    EXPECT_EQ(report(sender.hwnd(), peer), "dw=06020007 cb=16 data=" + hex("00001234") + std::string(16, '0'));
}

TEST_F(vornwm32AcrossProcesses, ResultCutTo16Bits)
{
    const struct {
        LPARAM number;
        int32_t value;
    } rows[] = {{0x12345, 0x2345}, {static_cast<LPARAM>(0xFFFFFFFFull), 0xFFFF}, {0, 0}, {0x10000, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.number);
        EXPECT_EQ(bridgeSend(sender.hwnd(), peer.answering, bridge_peer::RETURN_NUMBER, 1, row.number, 0, 0),
                  row.value);
    }
}

TEST_F(vornwm32AcrossProcesses, CopyBackCappedAt512)
{
    std::string buffer(600, '#');
    // The leading zero byte makes the text empty; the 600-byte buffer shows where copying stops.
    buffer[0] = '\0';
    // FILL with a size of 1000 returns 512 and writes only the first 512 bytes, so the last 88 '#'
    // stay.
    EXPECT_EQ(bridgeSend(sender.hwnd(), peer.answering, bridge_peer::FILL, 1, reinterpret_cast<LPARAM>(buffer.data()),
                         1000, 1),
              512);
    EXPECT_EQ(buffer.substr(0, 512), std::string(512, 'F'));
    EXPECT_EQ(buffer.substr(512), std::string(88, '#'));
}

TEST_F(vornwm32AcrossProcesses, StaleReplyWhenTheTargetSendsNone)
{
    // This request leaves its reply, "EARLIER", as the last one received.
    char text[bridgeTextSize] = "earlier";
    ASSERT_EQ(bridgeSend(sender.hwnd(), peer.answering, bridge_peer::UPPER, 1, reinterpret_cast<LPARAM>(text), 0, 1),
              7);
    const size_t replies = sender.packets().size();

    char mine[bridgeTextSize] = "mine";
    // The silent window sends no reply, yet the call returns 7 and copies the previous reply into
    // mine.
    EXPECT_EQ(bridgeSend(sender.hwnd(), peer.silent, IFD_WRITE_SLOT, 1, reinterpret_cast<LPARAM>(mine), 16, 1), 7);
    EXPECT_EQ(sender.packets().size(), replies) << "no reply arrived";
    EXPECT_STREQ(mine, "EARLIER");
    // A number request to the silent window also returns the previous reply's 7.
    EXPECT_EQ(bridgeSend(sender.hwnd(), peer.silent, bridge_peer::RETURN_NUMBER, 1, 99, 0, 0), 7);
}

} // namespace
