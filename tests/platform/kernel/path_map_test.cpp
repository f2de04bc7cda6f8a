// Windows paths mapped to Linux ones.
#include "test_support.h"

#include <w32layer.h>

#include <gtest/gtest.h>

#include <string>

using namespace platform_test;

namespace {

std::string mapped(const std::string &windowsPath)
{
    char out[4096];
    int length = w32MapPath(windowsPath.c_str(), out, sizeof out);
    if (length < 0)
        return "<error>";
    EXPECT_EQ(size_t(length), strlen(out));
    return out;
}

class PathMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        drive = dir.file("d");
        makeTree(drive + "/Config/Tarv.INI");
        makeTree(drive + "/Data/x");
        makeTree(drive + "/DATA/x");
    }
    TempDir dir;
    std::string drive;
};

} // namespace

TEST_F(PathMap, DrivePathsLinuxPathsAndCaseFallback)
{
    ScopedEnv driveD("W32_DRIVE_D", drive.c_str());
    struct Row {
        std::string windows;
        std::string expected;
    };
    const Row rows[] = {
        {"D:\\Config\\Tarv.INI", drive + "/Config/Tarv.INI"},
        {"d:/config/TARV.ini", drive + "/Config/Tarv.INI"},
        // An exact spelling wins; otherwise the first match in byte order.
        {"D:\\Data\\x", drive + "/Data/x"},
        {"D:\\data\\x", drive + "/DATA/x"},
        // What does not exist keeps its spelling from there on.
        {"D:\\config\\Missing\\Sub\\f.ini", drive + "/Config/Missing/Sub/f.ini"},
        // Dots resolve by name and never climb out of the drive.
        {"D:\\..\\..\\Config\\.\\tarv.ini", drive + "/Config/Tarv.INI"},
        {"D:\\Data\\..\\config\\tarv.ini", drive + "/Config/Tarv.INI"},
        {"D:\\plant\\\\site1\\config", drive + "/plant/site1/config"},
        {"D:", drive},
        {"D:\\", drive + "/"},
        {"D:config\\tarv.ini", drive + "/Config/Tarv.INI"},
        // Linux paths keep their meaning, with the same case fallback.
        {drive + "/config/tarv.ini", drive + "/Config/Tarv.INI"},
        {drive + "\\Config\\Tarv.INI", drive + "/Config/Tarv.INI"},
        {"rel\\sub\\file.ini", "rel/sub/file.ini"},
        // Network and device names have no Linux counterpart.
        {"\\\\server\\share\\x.ini", "<error>"},
        {"\\\\?\\D:\\x.ini", "<error>"},
        {"", "<error>"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(mapped(row.windows), row.expected) << row.windows;
}

// "\\x" names the root of the current drive, as on Windows, and never the
// Linux root; "/x" is a Linux path and keeps its meaning.
TEST_F(PathMap, BackslashRootedPathsStayOnTheCurrentDrive)
{
    ScopedEnv driveC("W32_DRIVE_C", drive.c_str());
    struct Row {
        std::string windows;
        std::string expected;
    };
    const Row rows[] = {
        {"\\Config\\Tarv.INI", drive + "/Config/Tarv.INI"},
        {"\\config/tarv.ini", drive + "/Config/Tarv.INI"},
        {"\\etc\\passwd", drive + "/etc/passwd"},
        {"\\..\\..\\etc\\passwd", drive + "/etc/passwd"},
        {"\\", drive + "/"},
        {"/etc/passwd", "/etc/passwd"},
        {"/etc\\passwd", "/etc/passwd"},
        {"\\\\server\\share", "<error>"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(mapped(row.windows), row.expected) << row.windows;
}

TEST_F(PathMap, DefaultDriveDirectoryIsPerUser)
{
    ScopedEnv driveE("W32_DRIVE_E", nullptr);
    std::string home = dir.file("home");
    ScopedEnv homeVar("HOME", home.c_str());
    {
        std::string data = dir.file("xdg");
        ScopedEnv xdg("XDG_DATA_HOME", data.c_str());
        EXPECT_EQ(mapped("e:\\x.ini"), data + "/w32layer/drive_e/x.ini");
    }
    for (const char *ignored : {static_cast<const char *>(nullptr), "", "relative/xdg"}) {
        ScopedEnv xdg("XDG_DATA_HOME", ignored);
        EXPECT_EQ(mapped("E:\\x.ini"), home + "/.local/share/w32layer/drive_e/x.ini");
    }
    ScopedEnv emptyDrive("W32_DRIVE_E", "");
    EXPECT_EQ(mapped("E:\\x.ini"), home + "/.local/share/w32layer/drive_e/x.ini");
}

TEST_F(PathMap, ResultThatDoesNotFitIsAnError)
{
    ScopedEnv driveD("W32_DRIVE_D", "/d");
    char out[8];
    memset(out, '#', sizeof out);
    EXPECT_EQ(w32MapPath("D:\\abc", out, 7), 6);
    EXPECT_STREQ(out, "/d/abc");
    EXPECT_EQ(w32MapPath("D:\\abcd", out, 7), -1);
    EXPECT_EQ(w32MapPath(nullptr, out, sizeof out), -1);
    EXPECT_EQ(w32MapPath("D:\\x", nullptr, 0), -1);
    std::string huge = "D:\\" + std::string(5000, 'a');
    EXPECT_EQ(mapped(huge), "<error>");
}
