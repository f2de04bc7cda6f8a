// Writing profile files: the rest of the file stays byte for byte, files,
// sections and keys appear as needed, and the file is replaced atomically.
#include "test_support.h"
#include "za_test/kernel_children.h"

#include <w32layer.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace platform_test;
using namespace za_test::kernel_children;

namespace {

const std::string kCrlfFile = "; settings\r\n"
                              "[Network]\r\n"
                              "  Workstation = 7 ; seven\r\n"
                              "Port=1\r\n"
                              "; trailing comment\r\n"
                              "\r\n"
                              "[System]\r\n"
                              "Mode=fast\r\n";

} // namespace

TEST(ProfileWrite, ChangesOnlyWhatItMust)
{
    struct Row {
        const char *what;
        std::string before;
        const char *section;
        const char *key;
        const char *value;
        std::string after;
    };
    const std::string lfFile = "[A]\nx=1\n\n[B]\ny=2"; // LF ends, last line unterminated
    const Row rows[] = {
        {"replace keeps the key's spelling and place", kCrlfFile, "network", "WORKSTATION", "8",
         "; settings\r\n[Network]\r\n  Workstation=8\r\nPort=1\r\n; trailing comment\r\n\r\n"
         "[System]\r\nMode=fast\r\n"},
        {"new key follows the section's last key", kCrlfFile, "Network", "Speed", "9",
         "; settings\r\n[Network]\r\n  Workstation = 7 ; seven\r\nPort=1\r\nSpeed=9\r\n"
         "; trailing comment\r\n\r\n[System]\r\nMode=fast\r\n"},
        {"new section at the end", kCrlfFile, "Extra", "k", "v", kCrlfFile + "[Extra]\r\nk=v\r\n"},
        {"LF file gets LF lines", lfFile, "A", "z", "3", "[A]\nx=1\nz=3\n\n[B]\ny=2"},
        {"unterminated last line is ended first", lfFile, "B", "w", "4",
         "[A]\nx=1\n\n[B]\ny=2\nw=4\n"},
        {"new section after unterminated line", lfFile, "C", "k", "v", lfFile + "\n[C]\nk=v\n"},
        {"a bare word is the key it names", "[S]\r\nflag\r\n", "S", "FLAG", "1", "[S]\r\nflag=1\r\n"},
        {"key into an empty section", "[E]\r\n[F]\r\n", "E", "k", "v", "[E]\r\nk=v\r\n[F]\r\n"},
        {"null value deletes the key", kCrlfFile, "NETWORK", "port", nullptr,
         "; settings\r\n[Network]\r\n  Workstation = 7 ; seven\r\n; trailing comment\r\n\r\n"
         "[System]\r\nMode=fast\r\n"},
        {"null key deletes the section", kCrlfFile, "network", nullptr, nullptr,
         "; settings\r\n[System]\r\nMode=fast\r\n"},
        {"value kept as given", "[S]\n", "S", "k", " \"spaced\" ", "[S]\nk= \"spaced\" \n"},
        {"empty file", "", "S", "k", "v", "[S]\r\nk=v\r\n"},
        {"deleting what is not there changes nothing", kCrlfFile, "Network", "Nothing", nullptr,
         kCrlfFile},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string path = dir.file("settings.ini");
        writeFile(path, row.before);
        EXPECT_TRUE(WritePrivateProfileStringA(row.section, row.key, row.value, path.c_str()));
        EXPECT_EQ(readFile(path), row.after);
    }
}

TEST(ProfileWrite, WrittenValuesReadBack)
{
    TempDir dir;
    std::string path = dir.file("round.ini");
    ASSERT_TRUE(WritePrivateProfileStringA("Network", "Workstation", "42", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("Network", "Name", "'quoted'", path.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("network", "workstation", "43", path.c_str()));
    EXPECT_EQ(GetPrivateProfileIntA("NETWORK", "WORKSTATION", 0, path.c_str()), 43u);
    char buffer[32];
    GetPrivateProfileStringA("Network", "Name", "", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, "quoted");
    EXPECT_EQ(readFile(path), "[Network]\r\nWorkstation=43\r\nName='quoted'\r\n");
}

// Deleting from a file that is not there creates it empty, as Windows does;
// a missing directory is not created.
TEST(ProfileWrite, CreatesFileThroughWindowsPathAlsoForDeletes)
{
    TempDir dir;
    ScopedEnv drive("W32_DRIVE_C", dir.path().c_str());
    makeTree(dir.file("Config/"));
    struct Row {
        const char *file;
        const char *key;
        const char *value;
        const char *content;
    };
    const Row rows[] = {
        {"gone-key.ini", "k", nullptr, ""},
        {"gone-section.ini", nullptr, nullptr, ""},
        {"new.ini", "k", "v", "[S]\r\nk=v\r\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        std::string windowsPath = std::string("C:\\config\\") + row.file;
        EXPECT_TRUE(WritePrivateProfileStringA("S", row.key, row.value, windowsPath.c_str()));
        ASSERT_TRUE(fileExists(dir.file(std::string("Config/") + row.file)));
        EXPECT_EQ(readFile(dir.file(std::string("Config/") + row.file)), row.content);
    }
    for (const char *value : {"v", static_cast<const char *>(nullptr)}) {
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileStringA("S", "k", value, "C:\\nodir\\new.ini"));
        EXPECT_EQ(GetLastError(), 3u); // ERROR_PATH_NOT_FOUND
    }
}

// Names and values that would break the file's lines apart are refused and
// leave the file as it was.
TEST(ProfileWrite, RefusesTextsThatWouldCorruptTheFile)
{
    struct Row {
        const char *section;
        const char *key;
        const char *value;
    };
    const Row rows[] = {
        {"S", "k", "a\r\n[Evil]\r\nx=1"},
        {"S", "k", "line\nbreak"},
        {"S", "k=j", "v"},
        {"S", "[k", "v"},
        {"S", ";k", "v"},
        {"S\nT", "k", "v"},
        {"S]x", "k", "v"},
        {"", "k", "v"},
        {"S", "", "v"},
    };
    TempDir dir;
    std::string path = dir.file("safe.ini");
    writeFile(path, kCrlfFile);
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.section ? row.section : "(null)") + "/" + row.key + "/" +
                     row.value);
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileStringA(row.section, row.key, row.value, path.c_str()));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(readFile(path), kCrlfFile);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", nullptr));
}

// Where Windows has an error of its own for a call, the call gives it.
TEST(ProfileWrite, RefusalsGiveWindowsErrors)
{
    TempDir dir;
    std::string path = dir.file("errors.ini");
    writeFile(path, kCrlfFile);
    struct Row {
        const char *section;
        const char *file; // null: the file above
        DWORD error;
    };
    const Row rows[] = {
        {nullptr, nullptr, ERROR_FILE_NOT_FOUND}, // no section: no place for the key
        {"S", "", ERROR_ACCESS_DENIED},           // empty file name
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file ? row.file : path.c_str());
        SetLastError(0);
        EXPECT_FALSE(
            WritePrivateProfileStringA(row.section, "k", "v", row.file ? row.file : path.c_str()));
        EXPECT_EQ(GetLastError(), row.error);
    }
    EXPECT_EQ(readFile(path), kCrlfFile);
}

TEST(ProfileWrite, ReplacementKeepsModeAndLinksAndLeavesNoTemporaryFile)
{
    TempDir dir;
    std::string real = dir.file("real.ini");
    std::string link = dir.file("link.ini");
    writeFile(real, kCrlfFile);
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.ini", link.c_str()), 0);
    ASSERT_TRUE(WritePrivateProfileStringA("System", "Mode", "slow", link.c_str()));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(readFile(real).find("Mode=slow\r\n"), std::string::npos);
    std::vector<std::string> names = entriesOf(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link.ini", "real.ini"}));
}

TEST(ProfileWrite, UnusableFileIsLeftAloneAndReportedAsFailure)
{
    TempDir dir;
    std::string huge = dir.file("huge.ini");
    writeFile(huge, "[S]\nK=1\n");
    ASSERT_EQ(truncate(huge.c_str(), 17 << 20), 0);
    EXPECT_FALSE(WritePrivateProfileStringA("S", "K", "2", huge.c_str()));
    struct stat st;
    ASSERT_EQ(stat(huge.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 17 << 20);
    makeTree(dir.file("folder.ini/"));
    EXPECT_FALSE(WritePrivateProfileStringA("S", "K", "2", dir.file("folder.ini").c_str()));
}

namespace {

std::string captureDebugOutput(const std::function<void()> &action)
{
    std::string captured;
    w32SetDebugSink([](const char *text, void *to) { *static_cast<std::string *>(to) += text; },
                    &captured, 1);
    action();
    w32SetDebugSink(nullptr, nullptr, 0);
    return captured;
}

std::string diagnostic(const std::string &path, const char *reason)
{
    return "w32layer: profile file \"" + path + "\": " + reason + "\n";
}

} // namespace

// What is not a file to write is refused with one line saying why: a
// directory, and a link to nothing (writing through it would create a file
// wherever the link points; replacing it would lose the link).
TEST(ProfileWrite, DirectoriesAndLinksToNothingAreRefusedWithADiagnostic)
{
    TempDir dir;
    makeTree(dir.file("folder.ini/"));
    std::string link = dir.file("link.ini");
    ASSERT_EQ(symlink("absent.ini", link.c_str()), 0);
    std::string loop = dir.file("loop.ini");
    ASSERT_EQ(symlink("loop.ini", loop.c_str()), 0);
    struct Row {
        std::string path;
        const char *reason;
    };
    const Row rows[] = {
        {dir.file("folder.ini"), "not a regular file, ignored"},
        {link, "a symbolic link to a missing file, not written"},
        {loop, strerror(ELOOP)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        SetLastError(0);
        BOOL written = TRUE;
        std::string log = captureDebugOutput(
            [&] { written = WritePrivateProfileStringA("S", "k", "v", row.path.c_str()); });
        EXPECT_FALSE(written);
        EXPECT_EQ(GetLastError(), 5u);
        EXPECT_EQ(log, diagnostic(row.path, row.reason));
    }
    // Deleting from a file that is not there does nothing, and succeeds.
    EXPECT_TRUE(WritePrivateProfileStringA("S", "k", nullptr, link.c_str()));
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(fileExists(dir.file("absent.ini")));
}

// Another user's program may change a profile only where it could write the
// file itself, whatever the directory allows, and the file keeps its owner
// and mode. The writer is a child that switches to user 65534.
TEST(ProfileWrite, AnotherUserWritesOnlyWhatItMayAndKeepsTheOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    struct Row {
        const char *what;
        mode_t dirMode;
        unsigned owner;
        mode_t mode;
        int exitCode; // 0 written, 5 access denied
    };
    const Row rows[] = {
        {"writer's own read-only file", 0777, kOtherUser, 0444, 5},
        {"root's 0644 file in a world-writable directory", 0777, 0, 0644, 5},
        {"root's file writable by all", 0777, 0, 0666, 0},
        {"root's file writable by all, directory not", 0755, 0, 0666, 0},
        {"writer's own file", 0755, kOtherUser, 0640, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        std::string sub = dir.file("d");
        makeTree(sub + "/");
        ASSERT_EQ(chmod(sub.c_str(), row.dirMode), 0);
        std::string path = sub + "/settings.ini";
        writeFile(path, "[S]\nk=old\n");
        ASSERT_EQ(chown(path.c_str(), row.owner, row.owner), 0);
        ASSERT_EQ(chmod(path.c_str(), row.mode), 0);
        EXPECT_EQ(runChild("profile-write-as-other-user",
                           {"W32_KTEST_FILE=" + path, "W32_KTEST_TAG=new"}),
                  row.exitCode);
        EXPECT_EQ(readFile(path), row.exitCode == 0 ? "[S]\nk=new\n" : "[S]\nk=old\n");
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, row.owner);
        EXPECT_EQ(st.st_gid, row.owner);
        EXPECT_EQ(st.st_mode & 07777, row.mode);
        EXPECT_EQ(entriesOf(sub), std::vector<std::string>{"settings.ini"});
    }
}

// Root rewriting a file of another user keeps that user as its owner.
TEST(ProfileWrite, ReplacementKeepsTheOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    TempDir dir;
    std::string path = dir.file("theirs.ini");
    writeFile(path, "[S]\nk=old\n");
    ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chmod(path.c_str(), 0604), 0);
    ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "new", path.c_str()));
    EXPECT_EQ(readFile(path), "[S]\nk=new\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(st.st_gid, kOtherUser);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
}

// Writers in several processes and threads at once: no update is lost.
TEST(ProfileWrite, ConcurrentWritersLoseNothing)
{
    TempDir dir;
    std::string path = dir.file("shared.ini");
    writeFile(path, "; shared\n");
    std::thread other([&] {
        EXPECT_EQ(runChild("profile-writer", {"W32_KTEST_FILE=" + path, "W32_KTEST_TAG=B"}), 0);
    });
    std::thread inProcess([&] {
        for (int i = 0; i < kProfileWrites; ++i)
            WritePrivateProfileStringA("T", ("C" + std::to_string(i)).c_str(), "c", path.c_str());
    });
    EXPECT_EQ(runChild("profile-writer", {"W32_KTEST_FILE=" + path, "W32_KTEST_TAG=A"}), 0);
    other.join();
    inProcess.join();
    for (const char *tag : {"A", "B", "C"}) {
        for (int i = 0; i < kProfileWrites; ++i) {
            std::string key = tag + std::to_string(i);
            char value[8];
            GetPrivateProfileStringA("T", key.c_str(), "", value, sizeof value, path.c_str());
            EXPECT_STRNE(value, "") << key;
        }
    }
}

// A write that cannot complete for want of space leaves the file byte for
// byte as it was and fails with ERROR_DISK_FULL, whether the file is
// replaced or, where a replacement would change its owner, rewritten in
// place. The disk is "full" at a child's file size limit (RLIMIT_FSIZE with
// SIGXFSZ ignored), which needs no special file system.
TEST(ProfileWrite, FullDiskLeavesTheFileAsItWas)
{
    struct Row {
        const char *what;
        bool inPlace;
        unsigned long valueSize;
        int exitCode; // 0 written, else the last error
    };
    const Row rows[] = {
        {"replacement past the limit", false, 6000, 112},
        {"in place past the limit", true, 6000, 112},
        {"replacement within the limit", false, 100, 0},
        {"in place within the limit", true, 100, 0},
    };
    std::string before =
        "; settings\r\n[A]\r\na=1\r\n" + std::string(2000, ';') + "\r\n[B]\r\nb=2\r\n";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string sub = dir.file("d");
        makeTree(sub + "/");
        std::string path = sub + "/settings.ini";
        writeFile(path, before);
        // In place: the writer may change the file but make none beside it.
        bool asOther = row.inPlace && geteuid() == 0;
        if (row.inPlace) {
            ASSERT_EQ(chmod(path.c_str(), 0666), 0);
            ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
            ASSERT_EQ(chmod(sub.c_str(), asOther ? 0755 : 0555), 0);
        }
        EXPECT_EQ(
            runChild("profile-write-limited",
                     {"W32_KTEST_FILE=" + path, "W32_KTEST_SIZE=" + std::to_string(row.valueSize),
                      "W32_KTEST_LIMIT=4096", asOther ? "W32_KTEST_TAG=other" : "W32_KTEST_TAG"}),
            row.exitCode);
        std::string after = readFile(path);
        if (row.exitCode == 0)
            EXPECT_EQ(after, "; settings\r\n[A]\r\na=" + std::string(row.valueSize, 'x') + "\r\n" +
                                 std::string(2000, ';') + "\r\n[B]\r\nb=2\r\n");
        else
            EXPECT_EQ(after, before);
        EXPECT_EQ(entriesOf(sub), std::vector<std::string>{"settings.ini"});
        chmod(sub.c_str(), 0755);
    }
}
