// The debugger output: byte-exact, one write per text, and where
// W32_DEBUG_OUTPUT sends it.
#include "test_support.h"
#include "za_test/kernel_children.h"

#include <w32layer.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace platform_test;
using namespace za_test::kernel_children;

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

namespace {

// The reading end of a FIFO or Unix socket that the test plays reader on;
// every read has a deadline so that a missing writer fails the test.
class Reader {
public:
    Reader(const std::string &path, bool socketTarget) : socket_(socketTarget)
    {
        if (!socketTarget) {
            EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
            fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            return;
        }
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
    }
    ~Reader() { leave(); }

    // Up to limit bytes that arrive within timeoutMs, waiting only while
    // nothing came yet; a socket is accepted on first use.
    std::string read(size_t limit, int timeoutMs)
    {
        if (socket_ && fd_ < 0) {
            pollfd incoming{listener_, POLLIN, 0};
            if (poll(&incoming, 1, timeoutMs) != 1)
                return "";
            fd_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        }
        std::string got;
        pollfd ready{fd_, POLLIN, 0};
        while (got.size() < limit && poll(&ready, 1, got.empty() ? timeoutMs : 0) == 1) {
            char buffer[65536];
            ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, limit - got.size()));
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    // Everything up to the writer's end, within timeoutMs in all.
    std::string readToEnd(int timeoutMs)
    {
        std::string all;
        for (int waited = 0; waited < timeoutMs; waited += 100) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 100) != 1)
                continue;
            char buffer[65536];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            all.append(buffer, static_cast<size_t>(n));
        }
        return all;
    }

    void leave()
    {
        for (int *fd : {&fd_, &listener_}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }

private:
    bool socket_;
    int fd_ = -1;
    int listener_ = -1;
};

const char *kinds[] = {"fifo", "socket"};

} // namespace

// A reader that leaves after the first line never kills the writer with
// SIGPIPE, and the writer's own SIGPIPE state is what it set: its
// disposition, its mask, a pending signal of its own, a handler that the
// layer's writes never reach.
TEST(DebugOutput, ReaderThatLeavesNeitherKillsNorSignalsTheWriter)
{
    for (const char *kind : kinds) {
        for (const char *setup : {"default", "handler", "pending"}) {
            SCOPED_TRACE(std::string(kind) + ", SIGPIPE " + setup);
            TempDir dir;
            std::string target = dir.file("out");
            Reader reader(target, std::string(kind) == "socket");
            int status = -1;
            std::thread child([&] {
                status = runChild("debug-reader-leaves", {"W32_DEBUG_OUTPUT=" + target,
                                                          "W32_KTEST_TAG=" + std::string(setup),
                                                          "W32_KTEST_FILE=" + dir.file("left")});
            });
            EXPECT_EQ(reader.read(11, 10000), "first line\n");
            reader.leave();
            writeFile(dir.file("left"), "");
            child.join();
            EXPECT_EQ(status, 0); // 141 is death by SIGPIPE
        }
    }
}

// A reader that takes nothing holds the writer up for no more than one
// short wait: lines that do not fit are dropped and counted, and the count
// arrives as one notice before the next line that gets through.
TEST(DebugOutput, StalledReaderCostsDroppedLinesThatAreCounted)
{
    for (const char *kind : kinds) {
        SCOPED_TRACE(kind);
        TempDir dir;
        std::string target = dir.file("out");
        std::string flag = dir.file("flag");
        Reader reader(target, std::string(kind) == "socket");
        int status = -1;
        std::thread child([&] {
            status =
                runChild("debug-stall", {"W32_DEBUG_OUTPUT=" + target, "W32_KTEST_FILE=" + flag});
        });
        // Nothing is read before the burst ends: what fits waits in the
        // buffer (on a socket, in the connection not yet accepted).
        for (int i = 0; i < 2000 && !fileExists(flag + ".done"); ++i)
            usleep(10000);
        // A writer held by the reader never gets here; the child's own
        // time limit then ends it and the checks below fail.
        EXPECT_TRUE(fileExists(flag + ".done"));
        std::string received = reader.read(size_t(1) << 30, 1000);
        writeFile(flag + ".go", "");
        received += reader.readToEnd(10000);
        child.join();
        EXPECT_EQ(status, 0);

        const std::string noticeStart = "w32layer: debugger output: ";
        size_t notice = received.find(noticeStart);
        ASSERT_NE(notice, std::string::npos);
        size_t whole = 0;
        for (size_t at = 0; at + kStallLineLength <= notice; at += kStallLineLength) {
            std::string line = std::to_string(whole);
            line.resize(kStallLineLength - 1, '.');
            if (received.compare(at, kStallLineLength, line + "\n") != 0)
                break;
            ++whole;
        }
        unsigned long long texts = 0, bytes = 0;
        ASSERT_EQ(sscanf(received.c_str() + notice + noticeStart.size(),
                         "%llu texts (%llu bytes) dropped", &texts, &bytes),
                  2);
        std::string tail = received.substr(received.find('\n', notice) + 1);
        EXPECT_EQ(tail, "last\n");
        EXPECT_GT(whole, 0u);
        EXPECT_GT(texts, 0u);
        EXPECT_EQ(whole + texts, size_t(kStallLines)) << "lines neither delivered nor counted";
        EXPECT_EQ(bytes, texts * kStallLineLength);
    }
}

namespace {

struct PieceTally {
    int delivered = 0;              // texts of which every piece arrived
    unsigned long long dropped = 0; // texts the notices counted
    int torn = 0;                   // pieces not as written, or cut into
    std::string firstProblem;
};

// Reads the stream the writers shared: notices, and pieces that each start
// with their header, checked byte for byte against what was written.
PieceTally tallyPieces(const std::string &all, int length)
{
    PieceTally tally;
    std::map<std::string, int> pieces; // "<writer>:<thread>:<text>" -> pieces seen in order
    const int piecesPerText = (length + int(kTextPiece) - 1) / int(kTextPiece);
    const std::string noticeStart = "w32layer: debugger output: ";
    size_t at = 0;
    auto problem = [&](const std::string &what) {
        ++tally.torn;
        if (tally.firstProblem.empty())
            tally.firstProblem = what + " at byte " + std::to_string(at) + ": " + all.substr(at, 60);
    };
    while (at < all.size()) {
        if (all[at] == '\n') { // a notice after a text cut short starts a line
            ++at;
            continue;
        }
        if (all.compare(at, noticeStart.size(), noticeStart) == 0) {
            unsigned long long texts = 0, bytes = 0;
            if (sscanf(all.c_str() + at + noticeStart.size(), "%llu texts (%llu bytes) dropped",
                       &texts, &bytes) != 2)
                problem("a notice without its count");
            tally.dropped += texts;
            size_t end = all.find('\n', at);
            at = end == std::string::npos ? all.size() : end + 1;
            continue;
        }
        int writer = -1, thread = -1, text = -1, piece = -1;
        if (sscanf(all.c_str() + at, "#%d:%d:%d:%d|", &writer, &thread, &text, &piece) != 4 ||
            piece < 0 || piece >= piecesPerText) {
            problem("neither a notice nor a piece");
            size_t next = all.find_first_of("#w\n", at + 1);
            at = next == std::string::npos ? all.size() : next;
            continue;
        }
        std::string expected =
            pieceText(writer, thread, text, length).substr(size_t(piece) * kTextPiece, kTextPiece);
        if (all.compare(at, expected.size(), expected) != 0) {
            problem("a piece not as written");
            ++at;
            continue;
        }
        at += expected.size();
        std::string id =
            std::to_string(writer) + ":" + std::to_string(thread) + ":" + std::to_string(text);
        int &seen = pieces[id];
        if (seen != piece)
            problem("a piece out of order");
        seen = piece + 1;
        if (seen == piecesPerText)
            ++tally.delivered;
    }
    return tally;
}

} // namespace

// Six processes of four threads each write to one FIFO whose reader is
// slower than they are. Short texts arrive whole or not at all; long ones
// in whole pieces of up to 4 KiB, never cut into one another; and every
// text that did not arrive whole is counted in a notice, at the latest
// when its process exits.
TEST(DebugOutput, WritersSharingASlowFifoNeverTearTextsAndCountWhatTheyDrop)
{
    constexpr int kWriters = 6;
    for (int length : {300, 5000, 9000}) {
        SCOPED_TRACE("texts of " + std::to_string(length) + " bytes");
        TempDir dir;
        std::string fifo = dir.file("out");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        std::vector<std::unique_ptr<za_test::ChildProcess>> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.push_back(std::make_unique<za_test::ChildProcess>());
            writers.back()->serveMessages(false);
            ASSERT_TRUE(writers.back()->startSelf(
                {},
                {"W32_KTEST_CHILD=debug-pieces", "W32_DEBUG_OUTPUT=" + fifo,
                 "W32_KTEST_TAG=" + std::to_string(length), "W32_KTEST_SIZE=" + std::to_string(w),
                 "W32_KTEST_LIMIT=" + std::to_string(kWriters), "W32_KTEST_FILE=" + dir.file("w")},
                "/dev/null"));
        }
        // The reader takes one page at a time with a pause: slower than
        // the writers. The bound only turns a hung writer into a failure.
        std::string all;
        int running = kWriters;
        bool drained = false;
        for (int round = 0; round < 120000 && running > 0; ++round) {
            char page[4096];
            // Short texts are read in smaller bites, to drop some of them too.
            ssize_t got = read(reader, page, length < 1000 ? 256 : sizeof page);
            if (got > 0)
                all.append(page, size_t(got));
            // Once every writer is done writing, the FIFO is emptied and the
            // writers told so: their last counts then go out at once.
            if (!drained && got < 0) {
                int done = 0;
                for (int w = 0; w < kWriters; ++w)
                    done += fileExists(dir.file("w.done" + std::to_string(w)));
                if (done == kWriters) {
                    writeFile(dir.file("w.drained"), "");
                    drained = true;
                }
            }
            usleep(500);
            running = 0;
            for (auto &writer : writers)
                running += writer->running() && writer->wait(0) == -1;
        }
        EXPECT_EQ(running, 0) << "a writer did not end";
        for (;;) { // what is left, once every writer is gone
            char page[65536];
            ssize_t got = read(reader, page, sizeof page);
            if (got <= 0)
                break;
            all.append(page, size_t(got));
        }
        close(reader);
        for (auto &writer : writers)
            EXPECT_EQ(writer->wait(1000), 0);
        PieceTally tally = tallyPieces(all, length);
        const int written = kWriters * kPieceThreads * kPieceTexts;
        printf("%d-byte texts: %d written, %d delivered, %llu counted as dropped, %d torn pieces\n",
               length, written, tally.delivered, tally.dropped, tally.torn);
        EXPECT_EQ(tally.torn, 0) << tally.firstProblem;
        EXPECT_GT(tally.delivered, 0);
        EXPECT_EQ(tally.delivered + tally.dropped, static_cast<unsigned long long>(written))
            << "texts neither delivered nor counted";
    }
}
