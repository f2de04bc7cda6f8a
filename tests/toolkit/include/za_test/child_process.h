// Child processes for multi-process tests, on Linux and on Windows alike.
//
//   za_test::ChildProcess standin;
//   ASSERT_TRUE(standin.start({program, "--device", "1"}, dir + "/stderr.txt"));
//   EXPECT_EQ(standin.command("echo ready"), "ok echo ready");
//   standin.write("quit\n");
//   EXPECT_EQ(standin.wait(), 0);
//
//   za_test::ChildProcess peer; // this test program again, libuv-style
//   ASSERT_TRUE(peer.startSelf({}, {"MY_TEST_PEER=send"}));
//   EXPECT_EQ(peer.wait(20000), 0);
//
// Standard input and output are pipes: commands go in, answers come out
// line by line. While a call waits for output or for the end, it serves the
// calling thread's windows (the child may be blocked sending to them), and
// every wait has a deadline, so a hung child fails the test instead of
// hanging it. A child still running when the object goes is killed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace za_test {

// What wait() returns for a child ended by kill(): 128 + SIGKILL, the shell's
// number for it, on both systems.
constexpr int killedStatus = 128 + 9;

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess(); // kills and reaps a child still running
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // argv[0] is the program's path. stderrPath receives standard error
    // ("" keeps this process's). env: "NAME=value" entries to set and bare
    // "NAME" entries to remove, on top of this process's environment.
    bool start(const std::vector<std::string> &argv, const std::string &stderrPath = "",
               const std::vector<std::string> &env = {});
    // This test program again, with args after its path: a peer picks its
    // mode from env (or args) before the test framework starts.
    bool startSelf(const std::vector<std::string> &args, const std::vector<std::string> &env,
                   const std::string &stderrPath = "");

    void write(const std::string &text);
    void closeInput();

    // The next line of standard output without its line end, or nothing when
    // none came in time or the output ended.
    std::optional<std::string> readLine(int timeoutMs = 10000);
    // Lines up to and including the first one that starts with prefix; the
    // last element is that line, or the list is empty after a timeout.
    std::vector<std::string> readUntil(const std::string &prefix, int timeoutMs = 10000);
    // Sends a command line and returns the first answer line.
    std::string command(const std::string &line, int timeoutMs = 10000);

    // The exit code (on Linux 128 + signal for a signal, killedStatus after
    // kill() on both), or -1 when it did not end in time; it then goes on
    // running. Output that arrives meanwhile is kept for readLine.
    int wait(int timeoutMs = 10000);
    // Ends the child at once, as a crash would, and returns; wait() then
    // gives killedStatus. Safe from another thread while this one writes.
    void kill();
    // Linux: delivers sig (SIGSTOP, SIGCONT, SIGTERM...). Windows has no
    // signals: false there.
    bool signal(int sig);
    // Whether waits serve the calling thread's messages (on by default).
    // Off for tests that own no windows and must not start the message
    // machinery, or that wait on a thread of their own.
    void serveMessages(bool on) { serve_ = on; }
    // Started and not yet seen to end by wait().
    bool running() const;
    long long pid() const { return pid_; }

private:
    bool launch(const std::vector<std::string> &argv, const std::string &stderrPath,
                const std::vector<std::string> &env);
    bool pullOutput(int timeoutMs); // false once the output has ended
    bool reap(int timeoutMs);
    void release();

    long long pid_ = -1;
    // Per-OS handles: descriptors on Linux, HANDLEs on Windows.
    void *process_ = nullptr;
    long long in_ = -1;
    long long out_ = -1;
    std::string buffer_;
    bool outputEnded_ = false;
    int status_ = -1;
    bool serve_ = true;
};

// Ends the process with this id at once, and reaps it when it is a child of
// this one: cleanup for processes known only by their id.
void killProcess(long long pid);

// This test program's path, and its directory with a trailing separator.
std::string selfPath();
std::string selfDirectory();

// Everything in a file, or "" when it cannot be read.
std::string readFile(const std::string &path);

} // namespace za_test
