// The debugger output: byte-exact, one write per text, and where
// W32_DEBUG_OUTPUT sends it.
#include "child_modes.h"
#include "test_support.h"

#include <w32layer.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

using namespace ktest;

namespace {

std::string expectedDebugText()
{
    std::string all;
    for (const std::string &text : debugTexts())
        all += text;
    return all;
}

struct Capture {
    std::vector<std::string> texts;
    static void sink(const char *text, void *context)
    {
        static_cast<Capture *>(context)->texts.emplace_back(text);
    }
};

class SinkGuard {
public:
    SinkGuard(Capture &capture, bool exclusive)
    {
        w32SetDebugSink(Capture::sink, &capture, exclusive);
    }
    ~SinkGuard() { w32SetDebugSink(nullptr, nullptr, 0); }
};

} // namespace

TEST(DebugOutput, SinkReceivesEachTextUnchangedAndNullIsIgnored)
{
    Capture capture;
    {
        SinkGuard guard(capture, true);
        for (const std::string &text : debugTexts())
            OutputDebugStringA(text.c_str());
        OutputDebugStringA(nullptr);
    }
    ScopedEnv quiet("W32_DEBUG_OUTPUT", "off");
    OutputDebugStringA("after removal\n");
    EXPECT_EQ(capture.texts, debugTexts());
}

TEST(DebugOutput, LeavesTheLastErrorAlone)
{
    Capture capture;
    SinkGuard guard(capture, true);
    SetLastError(1234);
    OutputDebugStringA("x");
    EXPECT_EQ(GetLastError(), 1234u);
}

TEST(DebugOutput, SinkFromManyThreadsSeesEveryTextWhole)
{
    Capture capture;
    SinkGuard guard(capture, true);
    std::vector<std::thread> threads;
    for (char tag : {'a', 'b', 'c', 'd'}) {
        threads.emplace_back([tag] {
            std::string text(100, tag);
            for (int i = 0; i < 500; ++i)
                OutputDebugStringA(text.c_str());
        });
    }
    for (std::thread &t : threads)
        t.join();
    ASSERT_EQ(capture.texts.size(), 2000u);
    for (const std::string &text : capture.texts)
        EXPECT_EQ(text, std::string(100, text[0]));
}

// Where the text goes for each value of W32_DEBUG_OUTPUT, seen from a child
// process; "file" stands for a path in the test's directory.
TEST(DebugOutput, TargetChosenByEnvironment)
{
    struct Row {
        const char *setting; // null: unset
        bool toFile;
        bool toStderr;
    };
    const Row rows[] = {
        {nullptr, false, true}, {"", false, true},     {"stderr", false, true},
        {"off", false, false},  {"file", true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.setting ? row.setting : "(unset)");
        TempDir dir;
        std::string setting = row.setting ? row.setting : "";
        if (setting == "file")
            setting = dir.file("debug.log");
        std::string entry = row.setting ? "W32_DEBUG_OUTPUT=" + setting : "W32_DEBUG_OUTPUT";
        ASSERT_EQ(runChild("debug-texts", {entry}, dir.file("stderr.txt")), 0);
        EXPECT_EQ(readFile(dir.file("stderr.txt")), row.toStderr ? expectedDebugText() : "");
        EXPECT_EQ(readFile(dir.file("debug.log")), row.toFile ? expectedDebugText() : "");
    }
}

TEST(DebugOutput, FileIsAppendedToNotReplaced)
{
    TempDir dir;
    std::string log = dir.file("debug.log");
    writeFile(log, "earlier\n");
    ASSERT_EQ(runChild("debug-texts", {"W32_DEBUG_OUTPUT=" + log}), 0);
    EXPECT_EQ(readFile(log), "earlier\n" + expectedDebugText());
}

TEST(DebugOutput, UnopenableFileFallsBackToStderrWithNotice)
{
    TempDir dir;
    std::string bad = dir.file("missing-dir/debug.log");
    ASSERT_EQ(runChild("debug-texts", {"W32_DEBUG_OUTPUT=" + bad}, dir.file("stderr.txt")), 0);
    std::string err = readFile(dir.file("stderr.txt"));
    std::string notice = "w32layer: W32_DEBUG_OUTPUT: cannot open \"" + bad +
                         "\": No such file or directory; using standard error\n";
    EXPECT_EQ(err, notice + expectedDebugText());
}

// A file the caller does not own, or a symbolic link, could be placed by
// someone else to catch or redirect the output: it is left untouched and
// the text goes to standard error with one notice.
TEST(DebugOutput, LinksAndOtherUsersFilesAreNotWrittenTo)
{
    struct Row {
        const char *what;
        bool needsRoot;
        std::string (*make)(const TempDir &dir); // returns the path to configure
        const char *reason;
    };
    const Row rows[] = {
        {"link to an own file", false,
         [](const TempDir &dir) {
             EXPECT_EQ(symlink("target.log", dir.file("link.log").c_str()), 0);
             return dir.file("link.log");
         },
         "a symbolic link, not followed"},
        {"dangling link", false,
         [](const TempDir &dir) {
             EXPECT_EQ(symlink("absent.log", dir.file("link.log").c_str()), 0);
             return dir.file("link.log");
         },
         "a symbolic link, not followed"},
        {"another user's file", true,
         [](const TempDir &dir) {
             EXPECT_EQ(chown(dir.file("target.log").c_str(), 65534, 65534), 0);
             EXPECT_EQ(chmod(dir.file("target.log").c_str(), 0666), 0);
             return dir.file("target.log");
         },
         "owned by another user"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.needsRoot && geteuid() != 0) {
            std::printf("row skipped: needs root to give a file to another user\n");
            continue;
        }
        TempDir dir;
        writeFile(dir.file("target.log"), "earlier\n");
        std::string path = row.make(dir);
        ASSERT_EQ(runChild("debug-texts", {"W32_DEBUG_OUTPUT=" + path}, dir.file("stderr.txt")), 0);
        std::string notice = "w32layer: W32_DEBUG_OUTPUT: cannot open \"" + path +
                             "\": " + row.reason + "; using standard error\n";
        EXPECT_EQ(readFile(dir.file("stderr.txt")), notice + expectedDebugText());
        EXPECT_EQ(readFile(dir.file("target.log")), "earlier\n");
        EXPECT_FALSE(fileExists(dir.file("absent.log")));
    }
}

// /dev/null belongs to root, yet silencing the output with it must work for
// every user: a device holds nobody's data, so ownership is not asked there.
TEST(DebugOutput, DevNullSilencesTheOutputOfAnyUser)
{
    if (geteuid() != 0) {
        std::printf("skipped: needs root to run a child as another user\n");
        return;
    }
    TempDir dir;
    ASSERT_EQ(runChild("debug-texts-as-other-user", {"W32_DEBUG_OUTPUT=/dev/null"},
                       dir.file("stderr.txt")),
              0);
    EXPECT_EQ(readFile(dir.file("stderr.txt")), "");
}

TEST(DebugOutput, NewFileIsPrivateToTheUser)
{
    TempDir dir;
    std::string log = dir.file("new.log");
    ASSERT_EQ(runChild("debug-texts", {"W32_DEBUG_OUTPUT=" + log}), 0);
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readFile(log), expectedDebugText());
}

// Two processes append long lines to one file at once: each line must
// arrive whole, never cut by the other's.
TEST(DebugOutput, LinesOfConcurrentProcessesNeverInterleave)
{
    TempDir dir;
    std::string log = dir.file("shared.log");
    std::thread other([&] {
        EXPECT_EQ(runChild("debug-burst", {"W32_DEBUG_OUTPUT=" + log, "W32_KTEST_TAG=B"}), 0);
    });
    EXPECT_EQ(runChild("debug-burst", {"W32_DEBUG_OUTPUT=" + log, "W32_KTEST_TAG=A"}), 0);
    other.join();
    std::string all = readFile(log);
    ASSERT_EQ(all.size(), size_t(2 * kBurstLines * kBurstLineLength));
    int counts[2] = {0, 0};
    for (size_t at = 0; at < all.size(); at += kBurstLineLength) {
        std::string line = all.substr(at, kBurstLineLength);
        char tag = line[0];
        ASSERT_TRUE(tag == 'A' || tag == 'B') << "at byte " << at;
        ASSERT_EQ(line, std::string(kBurstLineLength - 1, tag) + "\n") << "at byte " << at;
        ++counts[tag - 'A'];
    }
    EXPECT_EQ(counts[0], kBurstLines);
    EXPECT_EQ(counts[1], kBurstLines);
}
