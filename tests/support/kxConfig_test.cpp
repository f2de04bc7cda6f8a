/*
 * Checks getConfigPath, legacyConfigPathSet, getWorkstation and getIniInt against a ConfigSandbox.
 * The sandbox sets environment variables and writes files under Windows paths mapped into a
 * scratch tree. Each table row builds a fresh sandbox, so variables and files never carry over
 * between rows. For workstation lookups an OpenWatch, started after the files are written, records
 * which existing files were opened. This pins both the value found and the order in which sources
 * are tried. Files are written with CRLF line ends, and write-back results are compared with
 * carriage returns removed.
 */
#include "kxConfig.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config_sandbox.h"
#include "open_watch.h"

namespace {

using support_test::ConfigSandbox;
using support_test::OpenWatch;

using Env = std::optional<std::string>;
// Rows use absent for a variable that is not set and an empty string for one that is set but
// empty; for KX_ROOT and KX_SYSTEM the rows expect both to act the same.
const Env absent = std::nullopt;
using Files = std::vector<std::pair<std::string, std::string>>; // Windows path, content

const std::string legacyIni = "C:\\vorn_config.ini";

// Builds one section with one body line, e.g. ini("Network", "Workstation=5") gives
// "[Network]\r\nWorkstation=5\r\n".
std::string ini(const std::string &section, const std::string &body)
{
    return "[" + section + "]\r\n" + body + "\r\n";
}

struct ConfigPathRow {
    const char *label;
    Env root, system, windir;
    std::optional<std::string> configPath; // ConfigPath line of c:\vorn_config.ini; nullopt: no file
    std::string expected;
    // Expected legacyConfigPathSet: true only when the directory came from a non-empty ConfigPath.
    bool legacy;
};

TEST(kxConfig, ConfigurationDirectoryByPrecedence)
{
    // 300 characters, to see the cut to 259.
    const std::string long300(300, 'p');
    // Precedence traced by the rows: KX_ROOT and KX_SYSTEM, both non-empty, give
    // root\system\config joined without normalising, so a trailing backslash doubles; otherwise a
    // non-empty ConfigPath in section Config of C:\vorn_config.ini; otherwise WINDIR; otherwise
    // the empty string.
    const ConfigPathRow rows[] = {
        {"the pair wins", "D:\\plant", "site1", "C:\\Windows", "ConfigPath=E:\\settings",
         "D:\\plant\\site1\\config", false},
        {"joined as given", "D:\\plant\\", "site1", "C:\\Windows", "ConfigPath=E:\\settings",
         "D:\\plant\\\\site1\\config", false},
        {"system absent", "D:\\plant", absent, "C:\\Windows", "ConfigPath=E:\\settings",
         "E:\\settings", true},
        {"system empty", "D:\\plant", "", "C:\\Windows", "ConfigPath=E:\\settings", "E:\\settings",
         true},
        {"root empty", "", "site1", "C:\\Windows", "ConfigPath=E:\\settings", "E:\\settings", true},
        {"no pair at all", absent, absent, "C:\\Windows", "ConfigPath=E:\\settings", "E:\\settings",
         true},
        {"ConfigPath empty", absent, absent, "C:\\Windows", "ConfigPath=", "C:\\Windows", false},
        {"ConfigPath missing", absent, absent, "C:\\Windows", "Other=E:\\settings", "C:\\Windows",
         false},
        {"no vorn_config.ini", absent, absent, "C:\\Windows", std::nullopt, "C:\\Windows", false},
        {"ConfigPath cut to 259 characters", absent, absent, "C:\\Windows", "ConfigPath=" + long300,
         long300.substr(0, 259), true},
        {"nothing names a directory", absent, absent, absent, std::nullopt, "", false},
    };
    for (const ConfigPathRow &row : rows) {
        SCOPED_TRACE(row.label);
        ConfigSandbox sandbox;
        sandbox.setEnv("KX_ROOT", row.root);
        sandbox.setEnv("KX_SYSTEM", row.system);
        sandbox.setEnv("WINDIR", row.windir);
        if (row.configPath)
            sandbox.write(legacyIni, ini("Config", *row.configPath));
        EXPECT_EQ(getConfigPath(), row.expected);
        EXPECT_EQ(legacyConfigPathSet(), row.legacy);
    }
}

struct WorkstationRow {
    const char *label;
    Env root, system, workstation, windir;
    Files files;
    // 0 when no source gives a value; a source holding 0 counts as no value, so the next source is
    // tried.
    int32_t expected;
    std::set<std::string> read; // workstation files opened (existing ones only)
};

// vorn_system.ini is looked up under config\config\system, with config twice; the next path, with
// config once, holds 6, which no row may return.
const std::string systemIni = "D:\\plant\\site1\\config\\config\\system\\vorn_system.ini";
const std::string singleConfigSystemIni = "D:\\plant\\site1\\config\\system\\vorn_system.ini";
const std::string pairTarv = "D:\\plant\\site1\\config\\tarv.ini";
const std::string pairHolmfast = "D:\\plant\\site1\\config\\holmfast.ini";
const std::string winTarv = "C:\\Windows\\tarv.ini";
const std::string winHolmfast = "C:\\Windows\\holmfast.ini";
const std::string settingsTarv = "E:\\settings\\tarv.ini";
const std::string settingsHolmfast = "E:\\settings\\holmfast.ini";

// Every workstation file of the pair's directory, each with its own value,
// so that a wrong source shows in the result.
const Files pairDecoys = {{systemIni, ini("Network", "Workstation=5")},
                          {singleConfigSystemIni, ini("Network", "Workstation=6")},
                          {pairTarv, ini("Network", "Workstation=7")},
                          {pairHolmfast, ini("System", "Workstation=8")}};

// Takes the list by value and appends; the sandbox writes entries in order, so a later entry for
// the same path replaces the earlier content.
Files with(Files files, const Files &more)
{
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

TEST(kxConfig, WorkstationLookupOrder)
{
    // With both KX_ROOT and KX_SYSTEM non-empty, a set KX_WORKSTATION is final and no file is
    // opened. It is read as atoi reads it (leading blanks, trailing text, sign) and saturated at
    // 2147483647, so "", "abc" and "0" give 0. Without it, the lookup tries [Network] Workstation
    // of vorn_system.ini, then [Network] of the directory's tarv.ini, then [System] of
    // holmfast.ini.
    const WorkstationRow rows[] = {
        {"KX_WORKSTATION with the pair", "D:\\plant", "site1", "17", "C:\\Windows", pairDecoys, 17, {}},
        {"KX_WORKSTATION empty", "D:\\plant", "site1", "", "C:\\Windows", pairDecoys, 0, {}},
        {"KX_WORKSTATION without digits", "D:\\plant", "site1", "abc", "C:\\Windows", pairDecoys, 0, {}},
        {"KX_WORKSTATION 0", "D:\\plant", "site1", "0", "C:\\Windows", pairDecoys, 0, {}},
        {"KX_WORKSTATION read as atoi reads",
         "D:\\plant",
         "site1",
         "  42abc",
         "C:\\Windows",
         pairDecoys,
         42,
         {}},
        {"KX_WORKSTATION negative", "D:\\plant", "site1", "-3", "C:\\Windows", pairDecoys, -3, {}},
        {"KX_WORKSTATION beyond 32 bits saturates",
         "D:\\plant",
         "site1",
         "99999999999",
         "C:\\Windows",
         pairDecoys,
         2147483647,
         {}},
        {"vorn_system.ini under config twice",
         "D:\\plant",
         "site1",
         absent,
         "C:\\Windows",
         pairDecoys,
         5,
         {systemIni}},
        {"vorn_system.ini lacks the key",
         "D:\\plant",
         "site1",
         absent,
         "C:\\Windows",
         with(pairDecoys, {{systemIni, ini("Network", "Other=5")}}),
         7,
         {systemIni, pairTarv}},
        {"vorn_system.ini holds 0",
         "D:\\plant",
         "site1",
         absent,
         "C:\\Windows",
         with(pairDecoys, {{systemIni, ini("Network", "Workstation=0")}}),
         7,
         {systemIni, pairTarv}},
        {"pair's holmfast.ini last",
         "D:\\plant",
         "site1",
         absent,
         "C:\\Windows",
         with(pairDecoys, {{systemIni, ""}, {pairTarv, ini("System", "Workstation=7")}}),
         8,
         {systemIni, pairTarv, pairHolmfast}},
        {"KX_WORKSTATION ignored without the pair",
         absent,
         absent,
         "17",
         "C:\\Windows",
         {{winTarv, ini("Network", "Workstation=3")}},
         3,
         {winTarv}},
        {"KX_WORKSTATION ignored with an empty KX_SYSTEM",
         "D:\\plant",
         "",
         "17",
         "C:\\Windows",
         with(pairDecoys, {{winTarv, ini("Network", "Workstation=3")}}),
         3,
         {winTarv}},
        {"holmfast.ini after tarv.ini",
         absent,
         absent,
         absent,
         "C:\\Windows",
         {{winTarv, ini("Network", "Other=3")}, {winHolmfast, ini("System", "Workstation=9")}},
         9,
         {winTarv, winHolmfast}},
        {"tarv.ini wins over holmfast.ini",
         absent,
         absent,
         absent,
         "C:\\Windows",
         {{winTarv, ini("Network", "Workstation=3")}, {winHolmfast, ini("System", "Workstation=9")}},
         3,
         {winTarv}},
        {"holmfast.ini wants section System",
         absent,
         absent,
         absent,
         "C:\\Windows",
         {{winHolmfast, ini("Network", "Workstation=9")}},
         0,
         {winHolmfast}},
        {"ConfigPath directory, 0 counts as no value",
         absent,
         absent,
         absent,
         "C:\\Windows",
         {{legacyIni, ini("Config", "ConfigPath=E:\\settings")},
          {settingsTarv, ini("Network", "Workstation=0")},
          {winTarv, ini("Network", "Workstation=3")}},
         0,
         {settingsTarv}},
        {"ConfigPath directory's holmfast.ini",
         absent,
         absent,
         absent,
         "C:\\Windows",
         {{legacyIni, ini("Config", "ConfigPath=E:\\settings")},
          {settingsHolmfast, ini("System", "Workstation=11")}},
         11,
         {settingsHolmfast}},
        {"no source at all", absent, absent, absent, absent, {}, 0, {}},
    };
    // Without the pair, KX_WORKSTATION is ignored and only the config directory's tarv.ini and
    // holmfast.ini are tried; a ConfigPath directory replaces WINDIR, so C:\Windows\tarv.ini then
    // stays unread.
    for (const WorkstationRow &row : rows) {
        SCOPED_TRACE(row.label);
        ConfigSandbox sandbox;
        sandbox.setEnv("KX_ROOT", row.root);
        sandbox.setEnv("KX_SYSTEM", row.system);
        sandbox.setEnv("KX_WORKSTATION", row.workstation);
        sandbox.setEnv("WINDIR", row.windir);
        for (const auto &[path, content] : row.files)
            sandbox.write(path, content);
        // Started after the files are written, so writing them is not counted as opening and the
        // directories those writes created are watched.
        OpenWatch watch(sandbox.root());

        EXPECT_EQ(getWorkstation(), row.expected);

        std::set<std::string> expectedRead;
        // The watch reports Linux paths, so the expected Windows paths are mapped the same way the
        // sandbox placed the files.
        for (const std::string &path : row.read)
            expectedRead.insert(sandbox.linuxPath(path));
        std::set<std::string> read = watch.opened();
        read.erase(sandbox.linuxPath(legacyIni)); // read by every lookup without the pair
        EXPECT_EQ(read, expectedRead);
    }
}

// KX_ROOT may be a Linux directory; the backslashes that the lookup adds are
// the layer's to map.
TEST(kxConfig, LinuxRootDirectory)
{
    ConfigSandbox sandbox;
    // A real directory inside the sandbox, given to KX_ROOT as a Linux path.
    const std::string root = sandbox.root() + "/opt/ctl";
    sandbox.setEnv("KX_ROOT", root);
    sandbox.setEnv("KX_SYSTEM", "site1");
    std::filesystem::create_directories(root + "/site1/config");
    // Written with LF line ends only, which the lookup reads as well, giving 23.
    std::ofstream(root + "/site1/config/tarv.ini") << "[Network]\nWorkstation=23\n";
    // The Linux root keeps its slashes and the lookup appends backslashes, so the result mixes
    // both separators.
    EXPECT_EQ(getConfigPath(), root + "\\site1\\config");
    EXPECT_EQ(getWorkstation(), 23);
}

// One write-back case: the file's content before and after the call, or nullopt where there is no
// file.
struct WriteBackRow {
    const char *label;
    std::optional<std::string> before; // nullopt: no file
    int32_t defaultValue;
    bool writeBack;
    int32_t expected;
    std::optional<std::string> after; // nullopt: no file
};

TEST(kxConfig, GetIniIntWriteBack)
{
    // Holds a value other than the default, a comment and another section; the row expects all of
    // it to stay as it was.
    const std::string other = "; kept\r\n[Network]\r\nWorkstation=42\r\n[Other]\r\nx=1\r\n";
    // With writeBack, the default is written when the file or the key is missing, and a stored
    // value equal to the default is rewritten in %d form, so 005 becomes 5. A different stored
    // value is returned and the file is kept. Without writeBack nothing is created.
    const WriteBackRow rows[] = {
        {"missing file is created", std::nullopt, 0, true, 0, "[Network]\r\nWorkstation=0\r\n"},
        {"negative default", std::nullopt, -4, true, -4, "[Network]\r\nWorkstation=-4\r\n"},
        {"missing key is created", "; note\r\n[Network]\r\nOther=1\r\n", 3, true, 3,
         "; note\r\n[Network]\r\nOther=1\r\nWorkstation=3\r\n"},
        {"default value is written again as %d", "[Network]\r\nWorkstation=005\r\n", 5, true, 5,
         "[Network]\r\nWorkstation=5\r\n"},
        {"another value is left alone", other, 0, true, 42, other},
        {"no writeBack, nothing written", std::nullopt, 7, false, 7, std::nullopt},
        {"no writeBack, key not created", "[Network]\r\n", 7, false, 7, "[Network]\r\n"},
    };
    for (const WriteBackRow &row : rows) {
        SCOPED_TRACE(row.label);
        ConfigSandbox sandbox;
        sandbox.setEnv("WINDIR", "C:\\Windows");
        const std::string file = "C:\\Windows\\net.ini";
        // The directory exists before the call, so the rows that expect net.ini to appear test the
        // file's creation and not the directory's.
        std::filesystem::create_directories(sandbox.linuxPath("C:\\Windows"));
        if (row.before)
            sandbox.write(file, *row.before);
        EXPECT_EQ(getIniInt("net.ini", "Network", "Workstation", row.defaultValue, row.writeBack),
                  row.expected);
        // Existence is checked first, so read() is only called on a file that is there.
        ASSERT_EQ(sandbox.exists(file), row.after.has_value());
        if (row.after) {
            // Line ends are the layer's choice; compare without carriage returns.
            auto strip = [](std::string text) {
                text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
                return text;
            };
            EXPECT_EQ(strip(sandbox.read(file)), strip(*row.after));
            if (row.writeBack) { // the key now holds the result
                // Read again with default 99 and no writeBack, so getting row.expected shows the
                // value came from the file.
                EXPECT_EQ(getIniInt("net.ini", "Network", "Workstation", 99, false), row.expected);
            }
        }
    }
}

// No environment variable and no vorn_config.ini, so the config directory is empty.
TEST(kxConfig, WithoutADirectoryNothingIsReadOrWritten)
{
    ConfigSandbox sandbox;
    OpenWatch watch(sandbox.root());
    // The default 6 comes back even with writeBack set.
    EXPECT_EQ(getIniInt("tarv.ini", "Network", "Workstation", 6, true), 6);
    std::set<std::string> read = watch.opened();
    read.erase(sandbox.linuxPath(legacyIni));
    EXPECT_TRUE(read.empty());
    // Nothing was created in the sandbox's drive C directory, nor at the filesystem root, which is
    // where a file name joined to an empty directory could end up.
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.root() + "/c"));
    EXPECT_FALSE(std::filesystem::exists("/tarv.ini"));
}

} // namespace
