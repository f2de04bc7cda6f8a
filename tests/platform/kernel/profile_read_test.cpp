// Reading profile files: values, defaults, truncation, integers and the
// enumeration of sections and keys, as Windows documents them.
#include "test_support.h"
#include "za_test/kernel_children.h"

#include <w32layer.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

using namespace platform_test;
using namespace za_test::kernel_children;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZA_TEST_HAS_ASAN 1
#endif
#endif

namespace {

const std::string kLongValue(300, 'v');

// The same profile with the given line end.
std::string sampleProfile(const std::string &eol)
{
    const char *lines[] = {
        "; leading comment",
        "[Network]",
        "  Workstation = 7 ",
        "Name=\"quoted value\"",
        "Single='x'",
        "Mismatched=\"abc'",
        "Inner=a \"b\" c",
        "Empty=",
        "Flag",
        "Spaced Key = spaced value",
        "",
        "[ System ]",
        "workstation=0x10 ; c",
        "Neg=-5",
        "Plus=+12",
        "Junk=  42abc",
        "NoDigits=abc",
        "Bin=0b101",
        "Oct=0o17",
        "UpperHex=0X10",
        "Wrap=4294967297",
        "; Workstation=3",
        "[network]",
        "Workstation=99",
        "Extra=only in the second one",
    };
    std::string text;
    for (const char *line : lines)
        text += std::string(line) + eol;
    return text + "[Long]" + eol + "Value=" + kLongValue; // no line end at the end
}

class ProfileRead : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        path = dir.file("sample.ini");
        writeFile(path, sampleProfile(GetParam()));
    }
    TempDir dir;
    std::string path;
};

std::string listed(const char *buffer, DWORD length)
{
    std::string text(buffer, length);
    for (char &c : text)
        if (c == '\0')
            c = '|';
    return text;
}

} // namespace

// A CR on its own ends a line too, as on Windows.
INSTANTIATE_TEST_SUITE_P(LineEnds, ProfileRead, ::testing::Values("\r\n", "\n", "\r"),
                         [](const auto &info) {
                             std::string eol = info.param;
                             return std::string(eol == "\r\n" ? "CRLF" : eol == "\n" ? "LF" : "CR");
                         });

TEST_P(ProfileRead, StringValuesDefaultsAndTruncation)
{
    struct Row {
        const char *section;
        const char *key;
        const char *defaultValue;
        DWORD size;
        std::string expected;
    };
    const Row rows[] = {
        {"Network", "Workstation", "d", 64, "7"},
        {"NETWORK", "workSTATION", "d", 64, "7"},     // names ignore case
        {" Network ", " Workstation ", "d", 64, "7"}, // and blanks around them
        {"Network", "Name", "d", 64, "quoted value"},
        {"Network", "Single", "d", 64, "x"},
        {"Network", "Mismatched", "d", 64, "\"abc'"},
        {"Network", "Inner", "d", 64, "a \"b\" c"},
        {"Network", "Empty", "d", 64, ""},
        {"Network", "Flag", "d", 64, "d"}, // a line without "=" holds no value
        {"Network", "Spaced Key", "d", 64, "spaced value"},
        {"Network", "Extra", "d", 64, "d"}, // only the first [Network] counts
        {"System", "workstation", "d", 64, "0x10 ; c"},
        {"System", "Workstation=3", "d", 64, "d"},
        {"Long", "Value", "d", 400, kLongValue},
        {"Long", "Value", "d", 260, kLongValue.substr(0, 259)},
        {"Long", "Value", "d", 1, ""},
        // Missing section or key: the default, without its trailing blanks.
        {"Nowhere", "Workstation", "fallback  ", 64, "fallback"},
        {"Network", "Nothing", "  lead", 64, "  lead"},
        {"Network", "Nothing", nullptr, 64, ""},
        {"Network", "Nothing", "0123456789", 5, "0123"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.section) + "/" + row.key + " size " + std::to_string(row.size));
        std::vector<char> buffer(row.size + 8, '#');
        DWORD length = GetPrivateProfileStringA(row.section, row.key, row.defaultValue,
                                                buffer.data(), row.size, path.c_str());
        EXPECT_EQ(length, row.expected.size());
        EXPECT_EQ(std::string(buffer.data()), row.expected);
        EXPECT_EQ(buffer[row.size], '#'); // nothing past the buffer
    }
}

TEST_P(ProfileRead, IntegersAsWindowsReadsThem)
{
    struct Row {
        const char *section;
        const char *key;
        INT defaultValue;
        UINT expected;
    };
    const Row rows[] = {
        {"Network", "Workstation", 0, 7},
        {"System", "Workstation", 0, 16},
        {"System", "Neg", 0, UINT(-5)},
        {"System", "Plus", 0, 12},
        {"System", "Junk", 0, 42},
        {"System", "NoDigits", 5, 0}, // present but no number: 0, not the default
        {"System", "Bin", 0, 5},
        {"System", "Oct", 0, 15},
        {"System", "UpperHex", 0, 0}, // only a lower-case prefix selects a base
        {"System", "Wrap", 0, 1},
        {"Network", "Empty", 33, 33},
        {"Network", "Missing", -2, UINT(-2)},
        {"Missing", "Workstation", 8, 8},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.section) + "/" + row.key);
        EXPECT_EQ(GetPrivateProfileIntA(row.section, row.key, row.defaultValue, path.c_str()),
                  row.expected);
    }
}

TEST_P(ProfileRead, NullSectionListsSectionsNullKeyListsKeys)
{
    struct Row {
        const char *section; // null: list the sections
        DWORD size;
        std::string expected; // '|' stands for NUL
        DWORD length;
    };
    const std::string sections = "Network|System|network|Long|";
    // "Flag" has no "=": a bare word is no key in Windows' list.
    const std::string keys = "Workstation|Name|Single|Mismatched|Inner|Empty|Spaced Key|";
    const Row rows[] = {
        {nullptr, 100, sections + "|", DWORD(sections.size())},
        {"network", 200, keys + "|", DWORD(keys.size())},
        // Too small: the last text is cut, two NULs follow, size - 2 returned.
        {nullptr, 12, "Network|Sy||", 10},
        {nullptr, 10, "Network|||", 8},
        {nullptr, 9, "Network||", 7},
        {nullptr, 2, "||", 0},
        // A missing section gives the default as a plain string.
        {"Nowhere", 10, "default|", 7},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.section ? row.section : "(null)") + " size " +
                     std::to_string(row.size));
        std::vector<char> buffer(row.size + 8, '#');
        DWORD length = GetPrivateProfileStringA(row.section, nullptr, "default", buffer.data(),
                                                row.size, path.c_str());
        EXPECT_EQ(length, row.length);
        EXPECT_EQ(listed(buffer.data(), DWORD(row.expected.size())), row.expected);
        EXPECT_EQ(buffer[row.size], '#');
    }
}

TEST(ProfileReadFile, MissingOrUnusableFileGivesTheDefault)
{
    TempDir dir;
    std::string fifo = dir.file("fifo.ini");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    makeTree(dir.file("folder.ini/"));
    std::string huge = dir.file("huge.ini");
    writeFile(huge, "[S]\nK=1\n");
    ASSERT_EQ(truncate(huge.c_str(), 17 << 20), 0);
    std::vector<std::string> diagnostics;
    w32SetDebugSink([](const char *text,
                       void *to) { static_cast<std::vector<std::string> *>(to)->push_back(text); },
                    &diagnostics, 1);
    for (const std::string &file : {dir.file("missing.ini"), fifo, dir.file("folder.ini"), huge,
                                    dir.file("no/such/dir.ini")}) {
        SCOPED_TRACE(file);
        diagnostics.clear();
        char buffer[16];
        EXPECT_EQ(GetPrivateProfileStringA("S", "K", "dflt ", buffer, sizeof buffer, file.c_str()),
                  4u);
        EXPECT_STREQ(buffer, "dflt");
        EXPECT_EQ(GetPrivateProfileIntA("S", "K", 9, file.c_str()), 9u);
        // A missing file is normal; an unusable one is worth a line each time.
        bool unusable = file == fifo || file == huge || file == dir.file("folder.ini");
        ASSERT_EQ(diagnostics.size(), unusable ? 2u : 0u);
        for (const std::string &line : diagnostics)
            EXPECT_EQ(line.rfind("w32layer: profile file \"" + file + "\": ", 0), 0u) << line;
    }
    w32SetDebugSink(nullptr, nullptr, 0);
    char buffer[16] = "x";
    EXPECT_EQ(GetPrivateProfileStringA("S", "K", "d", buffer, sizeof buffer, nullptr), 1u);
}

// Lines of any length and bytes of any value are read without harm.
TEST(ProfileReadFile, HostileContentIsHandled)
{
    TempDir dir;
    std::string path = dir.file("odd.ini");
    std::string text = "[S]\n" + std::string(3 << 20, 'k') + "=v\n" +
                       std::string("\0\xff=\x01", 4) + "\r\r\n[\n]\n=novalue\nK=ok\n[S2]K=z";
    writeFile(path, text);
    char buffer[8];
    EXPECT_EQ(GetPrivateProfileStringA("S", "K", "d", buffer, sizeof buffer, path.c_str()), 1u);
    EXPECT_STREQ(buffer, "d"); // the "[" line opened a nameless section
    EXPECT_EQ(GetPrivateProfileStringA("", "K", "d", buffer, sizeof buffer, path.c_str()), 2u);
    EXPECT_STREQ(buffer, "ok");
}

TEST(ProfileReadFile, WindowsPathReachesFileWhateverItsCase)
{
    TempDir dir;
    ScopedEnv drive("W32_DRIVE_C", dir.path().c_str());
    makeTree(dir.file("Plant/Site1/config/tarv.ini"), "[Network]\r\nWorkstation=7\r\n");
    EXPECT_EQ(GetPrivateProfileIntA("Network", "Workstation", 0, "c:\\plant\\site1\\CONFIG\\TARV.INI"),
              7u);
    EXPECT_EQ(GetPrivateProfileIntA("Network", "Workstation", 0,
                                    "C:\\plant\\\\site1\\config\\tarv.ini"),
              7u);
}

// Reading takes memory within a small multiple of the file's size whatever
// the file's shape, and running out of memory is a failure the caller sees
// (the default, FALSE, ERROR_NOT_ENOUGH_MEMORY), never an exception that
// ends the program. A child reads under an address-space limit.
TEST(ProfileReadFile, MemoryStaysNearTheFileSizeAndRunningOutIsAnError)
{
#if defined(__SANITIZE_ADDRESS__) || defined(ZA_TEST_HAS_ASAN)
    GTEST_SKIP() << "the address sanitizer's shadow memory needs more address space than the limit";
#else
    struct Row {
        const char *what;
        std::string filler; // repeated to fill the file
        const char *limit;  // "=N": address space N bytes; "N": N bytes more than in use
        int exitCode;
    };
    const Row rows[] = {
        {"blank lines, 512 MiB", "\n", "=536870912", kReadLimitedOk},
        {"bare words, 512 MiB", "k\n", "=536870912", kReadLimitedOk},
        {"one-letter keys, 512 MiB", "k=\n", "=536870912", kReadLimitedOk},
        {"CR ends, 512 MiB", "\r", "=536870912", kReadLimitedOk},
        {"blank lines, 8 MiB to spare", "\n", "8388608", kReadLimitedOutOfMemory},
    };
    const std::string last = "[Last]\nkey=value\nnumber=42\n";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string path = dir.file("shaped.ini");
        // Just below the size limit, with room left for the write.
        size_t fill = (16u << 20) - 1024;
        std::string content;
        content.reserve(fill + last.size());
        while (content.size() + row.filler.size() <= fill)
            content += row.filler;
        writeFile(path, content + last);
        content.clear();
        content.shrink_to_fit();
        EXPECT_EQ(runChild("profile-read-limited",
                           {"W32_KTEST_FILE=" + path, std::string("W32_KTEST_LIMIT=") + row.limit},
                           dir.file("stderr.txt"), 60),
                  row.exitCode);
        // The child's peak resident size, in KiB, for the record.
        std::printf("%s: %s", row.what, readFile(dir.file("stderr.txt")).c_str());
    }
#endif
}

// A name without a directory is in the Windows directory: where WINDIR
// points, else C:\windows of the mapped drive; a null name is win.ini there.
// ".\name" stays in the current directory.
TEST(ProfileNames, BareNamesAreInTheWindowsDirectory)
{
    TempDir drive, windir;
    makeTree(drive.file("windows/"));
    ScopedEnv driveC("W32_DRIVE_C", drive.path().c_str());
    char buffer[32];
    struct Row {
        const char *what;
        const char *windirValue; // null: unset
        std::string directory;   // where the files are
    };
    const Row rows[] = {
        {"without WINDIR", nullptr, drive.file("windows")},
        {"with an empty WINDIR", "", drive.file("windows")},
        {"WINDIR a Linux path", windir.path().c_str(), windir.path()},
        {"WINDIR a drive path", "C:\\Windows", drive.file("windows")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScopedEnv env("WINDIR", row.windirValue);
        EXPECT_TRUE(WritePrivateProfileStringA("S", "k", row.what, "bare.ini"));
        EXPECT_EQ(readFile(row.directory + "/bare.ini"),
                  std::string("[S]\r\nk=") + row.what + "\r\n");
        writeFile(row.directory + "/win.ini", "[12ab]\r\nk=7\r\n");
        EXPECT_EQ(GetPrivateProfileIntA("12ab", "k", 0, nullptr), 7u);
        EXPECT_EQ(GetPrivateProfileIntA(nullptr, nullptr, 70, nullptr), 12u);
        EXPECT_EQ(GetPrivateProfileStringA("S", "k", "none", buffer, sizeof buffer, ".\\bare.ini"),
                  4u);
        EXPECT_STREQ(buffer, "none");
        remove((row.directory + "/bare.ini").c_str());
        remove((row.directory + "/win.ini").c_str());
    }
}
