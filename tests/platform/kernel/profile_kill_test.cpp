// A profile write ended at every system call it makes, on both of its
// paths: the file reads as the old content or the new one, and once the
// next call of the layer has been at it, it is the old or the new one byte
// for byte, with no temporary file left beside it.
#include "test_support.h"
#include "za_test/kernel_children.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace platform_test;
using namespace za_test::kernel_children;

namespace {

// Everything a reader of the layer sees in the file: each section with
// each key and value, in order.
std::string layerView(const std::string &file)
{
    std::vector<char> sections(1 << 16), keys(1 << 16);
    char value[4096];
    std::string view;
    GetPrivateProfileStringA(nullptr, nullptr, "", sections.data(), 1 << 16, file.c_str());
    for (const char *section = sections.data(); *section; section += strlen(section) + 1) {
        view += std::string("[") + section + "]\n";
        GetPrivateProfileStringA(section, nullptr, "", keys.data(), 1 << 16, file.c_str());
        for (const char *key = keys.data(); *key; key += strlen(key) + 1) {
            GetPrivateProfileStringA(section, key, "", value, sizeof value, file.c_str());
            view += std::string(key) + "=" + value + "\n";
        }
    }
    return view;
}

long long nowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Waits up to 10 s for the traced child's next stop or end.
bool nextEvent(pid_t child, int &status)
{
    for (long long end = nowMs() + 10000; nowMs() < end;) {
        pid_t got = waitpid(child, &status, WNOHANG);
        if (got == child)
            return true;
        if (got < 0)
            return false;
        usleep(50);
    }
    return false;
}

struct Write {
    const char *section;
    const char *key;
    const char *value;
};

enum class Outcome { Completed, Killed, Broken, NotTraceable };

// Runs the write in a forked child that is traced system call by system
// call and killed at stop number killAt (entries and exits both count: at
// an entry the call has not happened yet, at an exit it has). The child
// writes as user 65534 when asOther is set.
Outcome writeKilledAt(const std::string &file, const Write &write, int killAt, bool asOther)
{
    pid_t child = fork();
    if (child == 0) {
        if (asOther &&
            (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0))
            _exit(3);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(4);
        raise(SIGSTOP);
        _exit(WritePrivateProfileStringA(write.section, write.key, write.value, file.c_str()) ? 0
                                                                                              : 1);
    }
    if (child < 0)
        return Outcome::Broken;
    int status = 0;
    bool stopped = nextEvent(child, status);
    if (stopped && WIFEXITED(status) && WEXITSTATUS(status) == 4)
        return Outcome::NotTraceable;
    if (!stopped || !WIFSTOPPED(status)) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return Outcome::Broken;
    }
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int stops = 0;
    int pass = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void *>(long(pass))) != 0 ||
            !nextEvent(child, status))
            break;
        pass = 0;
        if (WIFEXITED(status))
            return WEXITSTATUS(status) == 0 ? Outcome::Completed : Outcome::Broken;
        if (WIFSIGNALED(status))
            return Outcome::Broken;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pass = WSTOPSIG(status); // a signal of the child's own goes on
            continue;
        }
        if (stops++ == killAt) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return Outcome::Killed;
        }
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return Outcome::Broken;
}

std::string sampleFile()
{
    std::string text = "; settings\r\n[A]\r\na=1\r\n[Filler]\r\n";
    for (int i = 0; text.size() < 5000; ++i)
        text += "f" + std::to_string(i) + "=" + std::string(40, char('a' + i % 26)) + "\r\n";
    return text + "[B]\r\nb=2\r\n[C]\r\nc=3\r\n";
}

} // namespace

namespace {

// Every row's write, ended at each stop in turn on one of the two paths.
void endEachWriteAtEveryStop(bool inPlace)
{
    struct Row {
        const char *what;
        Write write;
    };
    static const std::string grown(260, 'x');
    const Row rows[] = {
        {"a value grows", {"A", "a", grown.c_str()}},
        {"a key goes", {"B", "b", nullptr}},
        {"a section goes", {"Filler", nullptr, nullptr}},
        {"a key comes at the end", {"C", "new", "value"}},
    };
    const bool root = geteuid() == 0;
    const std::string before = sampleFile();
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(inPlace ? "in place: " : "replaced: ") + row.what);
        TempDir dir;
        std::string sub = dir.file("d");
        makeTree(sub + "/");
        std::string path = sub + "/settings.ini";
        // In place: the writer may change the file but make none beside
        // it (as another user where the test runs as root).
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        writeFile(path, before);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        if (inPlace) {
            ASSERT_EQ(chmod(sub.c_str(), root ? 0755 : 0555), 0);
        }
        // The new content, from a write that is not ended.
        Outcome whole = writeKilledAt(path, row.write, -1, inPlace && root);
        if (whole == Outcome::NotTraceable)
            GTEST_SKIP() << "this system does not let a process trace its child";
        ASSERT_EQ(whole, Outcome::Completed);
        const std::string after = readFile(path);
        ASSERT_NE(after, before);
        const std::string viewBefore = layerView(path);
        writeFile(path, before);
        const std::string viewOld = layerView(path);
        int killed = 0, notExact = 0, stillNotExact = 0, wrongView = 0, strays = 0;
        for (int stop = 0; stop < 1000; ++stop) {
            writeFile(path, before);
            Outcome outcome = writeKilledAt(path, row.write, stop, inPlace && root);
            ASSERT_NE(outcome, Outcome::Broken) << "at stop " << stop;
            if (outcome == Outcome::Completed)
                break;
            ++killed;
            std::string raw = readFile(path);
            notExact += raw != before && raw != after;
            // A reader of the layer sees the one or the other, whole ...
            std::string view = layerView(path);
            wrongView += view != viewOld && view != viewBefore;
            EXPECT_TRUE(view == viewOld || view == viewBefore) << "at stop " << stop << ":\n"
                                                               << view;
            // ... and, with the next write, so does everybody.
            EXPECT_TRUE(WritePrivateProfileStringA("Nothing", "here", nullptr, path.c_str()));
            raw = readFile(path);
            stillNotExact += raw != before && raw != after;
            EXPECT_TRUE(raw == before || raw == after)
                << "at stop " << stop << ": " << raw.size() << " bytes";
            std::vector<std::string> names = entriesOf(sub);
            strays += names.size() != 1;
            EXPECT_EQ(names, std::vector<std::string>{"settings.ini"}) << "at stop " << stop;
        }
        EXPECT_GT(killed, 5);
        printf("%s, %s: ended at %d points (before and after each system call); read as neither old nor new after %d; "
               "bytes neither old nor new after %d, %d after the next write; stray files "
               "after %d\n",
               inPlace ? "in place" : "replaced", row.what, killed, wrongView, notExact,
               stillNotExact, strays);
        chmod(sub.c_str(), 0755);
    }
}

} // namespace

TEST(ProfileKill, AReplacementEndedAtAnySystemCallLeavesTheOldOrTheNewFile)
{
    endEachWriteAtEveryStop(false);
}

TEST(ProfileKill, AnInPlaceRewriteEndedAtAnySystemCallLeavesTheOldOrTheNewFile)
{
    endEachWriteAtEveryStop(true);
}

// A replacement's temporary left by a killed writer goes with the next
// read of the file, and only once its writer is gone.
TEST(ProfileKill, ADeadWritersTemporaryGoesWithTheNextRead)
{
    TempDir dir;
    std::string path = dir.file("settings.ini");
    writeFile(path, "[A]\r\na=1\r\n");
    pid_t alive = getppid();
    std::string mine = dir.file(".settings.ini.w32new-" + std::to_string(alive) + "-abcdef");
    writeFile(mine, "half");
    // A dead writer: a child that has ended and been reaped.
    pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status;
    waitpid(child, &status, 0);
    std::string dead = dir.file(".settings.ini.w32new-" + std::to_string(child) + "-ABC123");
    writeFile(dead, "half");
    std::string other = dir.file(".other.ini.w32new-" + std::to_string(child) + "-ABC123");
    writeFile(other, "not this file's");
    char value[8];
    EXPECT_EQ(GetPrivateProfileStringA("A", "a", "", value, sizeof value, path.c_str()), 1u);
    EXPECT_FALSE(fileExists(dead));
    EXPECT_TRUE(fileExists(mine)) << "a live writer's temporary was removed";
    EXPECT_TRUE(fileExists(other));
}

namespace {

uint32_t crc32Of(const std::string &data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

// The marker an in-place write puts after the end of both contents, as
// docs/platform-kernel.md describes it; undo: the old bytes from `same` on.
std::string markerFor(const std::string &old, const std::string &updated, size_t same, bool undo)
{
    char head[200];
    snprintf(head, sizeof head,
             "\n;w32layer unfinished write: old %zu %08x, new %zu %08x, undo %zu %zu\n", old.size(),
             crc32Of(old), updated.size(), crc32Of(updated), same, undo ? old.size() - same : 0);
    std::string marker = head;
    for (size_t at = same; undo && at < old.size(); at += 32) {
        marker += ';';
        for (size_t i = at; i < old.size() && i < at + 32; ++i) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(old[i]));
            marker += hex;
        }
        marker += '\n';
    }
    char end[40];
    snprintf(end, sizeof end, ";w32layer end %08x\n", crc32Of(marker));
    return marker + end;
}

} // namespace

// What a reader and the next writer make of each state an in-place write
// can leave: the old or the new content, whole; a mix only where the undo
// bytes are missing, and then nothing at all; a comment that only looks
// like a marker is data as any other.
TEST(ProfileKill, EachStateAnInPlaceWriteLeavesReadsAsOneContent)
{
    const std::string old = "[A]\r\na=1\r\n[B]\r\nb=2\r\n";
    const std::string updated = "[A]\r\na=" + std::string(30, 'x') + "\r\n[B]\r\nb=2\r\n";
    const size_t same = 7; // "[A]\r\na="
    const std::string gap(updated.size() - old.size(), ' ');
    // The changed bytes written only up to the middle of the new value: the
    // rest is still the blanks that filled the gap up to the marker.
    const std::string mixed = updated.substr(0, 20) + std::string(updated.size() - 20, ' ');
    struct Row {
        const char *what;
        std::string file;
        const char *value;      // what a reader gets for [A] a; null: the default
        std::string afterWrite; // the bytes once the next write was at it
    };
    const Row rows[] = {
        {"killed before the changed bytes", old + gap + markerFor(old, updated, same, true), "1", old},
        {"killed before the changed bytes, no undo",
         old + gap + markerFor(old, updated, same, false), "1", old},
        {"killed before the cut", updated + markerFor(old, updated, same, false),
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", updated},
        {"changed bytes cut short, undo kept", mixed + markerFor(old, updated, same, true), "1", old},
        {"changed bytes cut short, no undo", mixed + markerFor(old, updated, same, false), nullptr,
         mixed + markerFor(old, updated, same, false)},
        {"a comment that looks like a marker",
         old + markerFor(updated, updated, same, false).substr(0, 60) + "\n", "1",
         old + markerFor(updated, updated, same, false).substr(0, 60) + "\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string path = dir.file("settings.ini");
        writeFile(path, row.file);
        char value[64];
        SetLastError(0);
        DWORD length = GetPrivateProfileStringA("A", "a", "none", value, sizeof value, path.c_str());
        EXPECT_STREQ(value, row.value ? row.value : "none");
        if (!row.value) {
            EXPECT_EQ(GetLastError(), 1392u);
        }
        EXPECT_EQ(length, strlen(value));
        BOOL written = WritePrivateProfileStringA("Nothing", "here", nullptr, path.c_str());
        EXPECT_EQ(written != FALSE, row.value != nullptr);
        EXPECT_EQ(readFile(path), row.afterWrite);
    }
}
