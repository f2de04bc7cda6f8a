// The stand-in program as its users run it: command line, script, console
// answers on standard output, exit codes and signals.
#include "za_test/child_process.h"
#include "za_test/station.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace {

using za_test::ChildProcess;
using za_test::readFile;

// The stand-ins of this program meet no other test's windows.
const std::string &station = za_test::useProgramStation();

// Each test gets its own temporary directory, made in SetUp and removed in TearDown, holding the
// script, the log and the child's standard error.
class StandinProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so the pattern must be a writable array; dir is
        // copied from it only after the assertion shows the call worked.
        char pattern[] = "/tmp/standin-program-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        // The shell's exit status is discarded, so a failed removal leaves the directory behind
        // but never fails the test; the path is single-quoted for the shell.
        [[maybe_unused]] int rc = std::system(("rm -rf '" + dir + "'").c_str());
    }
    std::string file(const std::string &name, const std::string &content)
    {
        const std::string path = dir + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned; binary mode writes the bytes as given, so the
        // script's "\r\n" reaches the program unchanged.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    bool start(ChildProcess &child, std::vector<std::string> args)
    {
        // The program path becomes argv[0] of the child; args is taken by value, so the caller's
        // vector is left as it was.
        args.insert(args.begin(), STANDIN_PROGRAM);
        // Standard error goes to stderr.txt in the test directory, which is where stderrText reads
        // it back.
        return child.start(args, dir + "/stderr.txt");
    }
    std::vector<std::string> allOutput(ChildProcess &child)
    {
        std::vector<std::string> lines;
        // Reads until readLine returns no line, either at the end of output or after its 10000
        // wait, so a program that neither writes nor exits ends the loop after that wait rather
        // than hanging.
        while (auto line = child.readLine(10000))
            lines.push_back(*line);
        return lines;
    }
    std::string stderrText() { return readFile(dir + "/stderr.txt"); }

    std::string dir;
};

TEST_F(StandinProgram, ScriptIsAnsweredLineByLine)
{
    // The comment line (ending in "\r\n") and the blank line get no answer, and failed commands
    // such as "limit bogus 1" and "state 3" change nothing: the second "limits" shows
    // max-slots=250, c05b=0, status=2 and announce=off from the lines that succeeded. "quit" is
    // answered, and the line after it is never read.
    const std::string script = "# set up the answers\r\n"
                               "limits\n"
                               "limit max-slots 250\n"
                               "limit c05b 0\n"
                               "status 2\n"
                               "limit bogus 1\n"
                               "announce off\n"
                               "\n"
                               "state 3\n"
                               "frobnicate\n"
                               "limits\n"
                               "text x 1 12 'no one listens' 7 a b\n"
                               "notify 5 \"blue\"\n"
                               "to 0x0a01 closing\n"
                               "clients\n"
                               "dump\n"
                               "wait clients 0\n"
                               "wait writes 1 20\n"
                               "echo done\n"
                               "quit\n"
                               "echo never reached\n";
    ChildProcess child;
    // --no-stdin makes the script the only input; here "quit" ends the program before the script
    // runs out anyway.
    ASSERT_TRUE(start(child, {"--device", "3", "--script", file("s.txt", script), "--no-stdin",
                              "--log", dir + "/log.txt"}));
    // One answer per command, in order. "to 0x0a01 closing" names a window that does not exist, so
    // it is counted as clients=1 and reported gone. "wait writes 1 20" fails after 20 ms because
    // nothing was written. The final "table 0" is printed after quit, because no slot was ever
    // stored.
    const std::vector<std::string> expected = {
        "ok limits max-devices=255 max-slots=100 c052=1024 c05b=10 status=1 announce=on",
        "ok limit max-slots 250",
        "ok limit c05b 0",
        "ok status 2",
        "error: limit: expected max-devices, max-slots, c052 or c05b, got \"bogus\"",
        "ok announce off",
        "error: state: bad state \"3\" (allowed 1 to 2)",
        "error: unknown command \"frobnicate\" (try help)",
        "ok limits max-devices=255 max-slots=250 c052=1024 c05b=0 status=2 announce=off",
        "ok text clients=0",
        "ok notify 5 clients=0",
        "ok closing clients=1 0x0a01=gone",
        "ok clients 0",
        "ok dump 0",
        "ok wait clients 0",
        "error: wait writes 1: timed out after 20 ms (now 0)",
        "ok echo done",
        "ok quit",
        "table 0",
    };
    EXPECT_EQ(allOutput(child), expected);
    EXPECT_EQ(child.wait(), 0);
    // The log, not standard output, records the window's creation, its readiness under the name
    // "infodriver device 3" and the closing notice sent at exit to no clients.
    const std::string log = readFile(dir + "/log.txt");
    EXPECT_NE(log.find("driver window 0x"), std::string::npos) << log;
    EXPECT_NE(log.find("\"infodriver device 3\" is ready"), std::string::npos) << log;
    EXPECT_NE(log.find("closing notice sent: clients=0"), std::string::npos) << log;
    EXPECT_EQ(stderrText(), "");
}

TEST_F(StandinProgram, StandardInputFollowsTheScriptAndItsEndEndsTheProgram)
{
    ChildProcess child;
    ASSERT_TRUE(
        start(child, {"--script", file("s.txt", "echo from script\n"), "--log", dir + "/log.txt"}));
    // The script is answered before anything is read from standard input.
    EXPECT_EQ(child.readLine(), "ok echo from script");
    EXPECT_EQ(child.command("echo from stdin"), "ok echo from stdin");
    // A long line is refused as a whole and the console goes on.
    EXPECT_EQ(child.command("echo " + std::string(5000, 'x')),
              "error: line too long (more than 4096 bytes)");
    // A last line without line feed still counts.
    child.write("echo last");
    // Closing the child's input gives end of file: the unterminated "echo last" is still answered,
    // then the program shuts down and prints its table.
    child.closeInput();
    const std::vector<std::string> expected = {"ok echo last", "table 0"};
    EXPECT_EQ(allOutput(child), expected);
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(StandinProgram, CommandLineErrorsAndExitCodes)
{
    // Usage mistakes exit with 2, and files that cannot be opened exit with 1. In both cases the
    // message goes only to standard error; the first case also shows the hint line that follows
    // it.
    const struct {
        std::vector<std::string> args;
        int code;
        std::string stderrPart;
    } cases[] = {
        {{"--device", "0"},
         2,
         "infodriver-standin: bad device number \"0\" (allowed 1 to 2147483647)\n"
         "Try 'infodriver-standin --help'."},
        {{"--device", "x"}, 2, "bad device number \"x\""},
        {{"--frobnicate"}, 2, "unknown argument \"--frobnicate\""},
        {{"--log"}, 2, "option --log needs a value"},
        {{"--script", "/nonexistent/script.txt"},
         1,
         "cannot open script /nonexistent/script.txt: No such file"},
        {{"--log", "/nonexistent/dir/log.txt"},
         1,
         "cannot open log file /nonexistent/dir/log.txt: No such file"},
    };
    for (const auto &c : cases) {
        ChildProcess child;
        ASSERT_TRUE(start(child, c.args));
        EXPECT_EQ(child.wait(), c.code) << c.args[0];
        EXPECT_NE(stderrText().find(c.stderrPart), std::string::npos) << stderrText();
        // A one-second wait that yields no line shows that standard output stayed empty before the
        // exit.
        EXPECT_EQ(child.readLine(1000), std::nullopt) << "nothing on standard output";
    }

    // --help prints the usage line first on standard output and exits with 0.
    ChildProcess help;
    ASSERT_TRUE(start(help, {"--help"}));
    const auto lines = allOutput(help);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              "usage: infodriver-standin [--device N] [--script FILE] [--log FILE] [--no-stdin]");
    EXPECT_EQ(help.wait(), 0);
}

TEST_F(StandinProgram, StopSignalsEndItCleanly)
{
    // Both SIGTERM and SIGINT end the program with exit code 0 and the final table line. A signal
    // that arrives during a wait or sleep ends that command with "interrupted", and the rest of
    // the script is skipped.
    const struct {
        int sig;
        const char *script;
        std::vector<std::string> output;
    } cases[] = {
        {SIGTERM, "echo ready\n", {"table 0"}},
        {SIGINT, "echo ready\n", {"table 0"}},
        // In the middle of a long wait: the wait ends, nothing after it runs.
        {SIGTERM,
         "echo ready\nwait clients 1 60000\necho after\n",
         {"error: wait clients 1: interrupted", "table 0"}},
        {SIGINT,
         "echo ready\nsleep 60000\necho after\n",
         {"error: sleep 60000: interrupted", "table 0"}},
    };
    for (const auto &c : cases) {
        ChildProcess child;
        ASSERT_TRUE(start(child, {"--script", file("s.txt", c.script), "--no-stdin", "--log",
                                  dir + "/log.txt"}));
        // Waiting for the echo makes sure the signal comes after the script has started, so in the
        // last two cases it lands inside the 60000 ms wait or sleep.
        ASSERT_EQ(child.readLine(), "ok echo ready");
        child.signal(c.sig);
        EXPECT_EQ(allOutput(child), c.output) << c.script;
        EXPECT_EQ(child.wait(), 0) << c.script;
    }
}

} // namespace
