// The private station on Linux: a directory of its own set as W32_STATION,
// inherited by peers, removed afterwards; a W32_STATION the program did not
// make itself is not used.
#include "za_test/child_process.h"
#include "za_test/scoped_env.h"
#include "za_test/station.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

// Set in the environment of a peer that this program starts; when it is present, the peer prints
// its station and ends before any test runs.
constexpr const char *childVariable = "ZA_STATION_TEST_CHILD";

// Made during static initialisation, so every test below and every peer started later works
// against this one path as the reference.
const std::string &programStation = za_test::useProgramStation();

// Runs during static initialisation in a peer. It asks for its own program station, prints the
// path as the single line the parent reads, then exits with 0.
[[maybe_unused]] const bool childDone = [] {
    if (std::getenv(childVariable)) {
        std::printf("%s\n", za_test::useProgramStation().c_str());
        std::fflush(nullptr);
        std::exit(0); // static destructors run: the station it made goes
    }
    return true;
}();

// True only for an existing directory with no group or other permission bits. For example, mode
// 0700 passes and 0755 fails, and a removed directory fails because stat fails.
bool isPrivateDirectory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0077) == 0;
}

std::string station()
{
    const char *value = std::getenv("W32_STATION");
    return value ? value : "<unset>";
}

TEST(Station, TheProgramHasOneOfItsOwn)
{
    EXPECT_TRUE(isPrivateDirectory(programStation)) << programStation;
    EXPECT_EQ(station(), programStation);
    EXPECT_EQ(za_test::useProgramStation(), programStation) << "made once";
}

TEST(Station, APeerInheritsItsParentsStation)
{
    za_test::ChildProcess peer;
    ASSERT_TRUE(peer.startSelf({}, {std::string(childVariable) + "=1"}));
    EXPECT_EQ(peer.readLine(), programStation);
    EXPECT_EQ(peer.wait(), 0);
}

TEST(Station, AStationFromElsewhereIsNotUsed)
{
    // As from a developer's shell: W32_STATION set, but by no test program.
    za_test::ChildProcess child;
    // An entry without "=" removes that variable from the child's environment, as the
    // environment-edits test of the toolkit shows. The child is left with a W32_STATION that no
    // test program made.
    ASSERT_TRUE(child.startSelf({}, {std::string(childVariable) + "=1",
                                     "W32_STATION=/tmp/someone-elses", "ZA_TEST_STATION_OWNER"}));
    const std::string made = child.readLine().value_or("<none>");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_NE(made, "/tmp/someone-elses");
    EXPECT_NE(made, programStation);
    EXPECT_FALSE(isPrivateDirectory(made)) << "removed when the child ended";
}

TEST(Station, APrivateStationLastsItsScope)
{
    std::string path;
    {
        za_test::PrivateStation mine;
        path = mine.path();
        EXPECT_TRUE(isPrivateDirectory(path));
        EXPECT_EQ(station(), path);
        {
            za_test::PrivateStation nested;
            EXPECT_EQ(station(), nested.path());
            EXPECT_NE(nested.path(), path);
        }
        EXPECT_EQ(station(), path);
    }
    // Leaving the outer scope both restores the program station and removes the directory that
    // scope made.
    EXPECT_EQ(station(), programStation);
    EXPECT_FALSE(isPrivateDirectory(path));
}

TEST(Station, TheClientEnvironmentNamesWorkstationTwelve)
{
    za_test::ScopedEnv root("KX_ROOT", nullptr), system("KX_SYSTEM", nullptr),
        workstation("KX_WORKSTATION", nullptr);
    za_test::useClientEnvironment();
    EXPECT_STREQ(std::getenv("KX_WORKSTATION"), "12");
    EXPECT_STREQ(std::getenv("KX_SYSTEM"), "system");
    EXPECT_STREQ(std::getenv("KX_ROOT"), "/nonexistent-kx-root");
}

} // namespace
