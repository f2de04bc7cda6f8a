// Which station a process uses, and what it does with one it must not use.
#include "za_test/scoped_env.h"
#include "za_test/station.h"

#include <w32layer.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform_test {
namespace {

using za_test::PrivateStation;
using za_test::ScopedEnv;

// Collects every diagnostic passed to capture; each test clears it before it installs the sink.
std::string g_log;
void capture(const char *text, void *)
{
    g_log += text;
}

LRESULT CALLBACK plainProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    // WM_USER is answered 7 so that windowWorksLocally can tell that this procedure handled its
    // SendMessage.
    return m == WM_USER ? 7 : DefWindowProcA(h, m, w, l);
}

// Creates a window, checks that it works within the process, destroys it.
void windowWorksLocally()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = plainProc;
    wc.lpszClassName = "StationTestClass";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "StationTestClass", "s", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindow(w));
    EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 7);
    EXPECT_EQ(FindWindowA("StationTestClass", "s"), w);
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_TRUE(UnregisterClassA("StationTestClass", nullptr));
}

TEST(Station, AnUnsafeStationIsRefusedAndTheProcessWorksOnItsOwn)
{
    PrivateStation base;
    // Each row makes one kind of unusable directory under base and names the text the diagnostic
    // must contain.
    struct {
        const char *what;
        std::function<std::string()> make;
        const char *reason;
    } rows[] = {
        {"open to others",
         [&] {
             std::string d = base.path() + "/open";
             mkdir(d.c_str(), 0755);
             // chmod after mkdir, because mkdir's mode is narrowed by the umask; chmod sets 0755
             // exactly.
             chmod(d.c_str(), 0755);
             return d;
         },
         "open to other users"},
        {"a symlink",
         [&] {
             std::string target = base.path() + "/real";
             mkdir(target.c_str(), 0700);
             std::string link = base.path() + "/link";
             (void)!symlink(target.c_str(), link.c_str());
             return link;
         },
         "a symbolic link"},
        {"a file",
         [&] {
             std::string f = base.path() + "/file";
             // An empty regular file stands where a directory is expected.
             close(open(f.c_str(), O_CREAT | O_WRONLY, 0600));
             return f;
         },
         "Not a directory"},
        {"under a missing directory", [&] { return base.path() + "/no/such"; },
         "No such file or directory"},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string dir = r.make();
        g_log.clear();
        {
            // The sink is installed only while W32_STATION names the bad directory, and the window
            // must still work: a refused station leaves the process running on its own.
            ScopedEnv env("W32_STATION", dir.c_str());
            w32SetDebugSink(capture, nullptr, 1);
            windowWorksLocally();
            w32SetDebugSink(nullptr, nullptr, 0);
        }
        // Both the general refusal and the row's specific reason must appear in what was logged.
        EXPECT_NE(g_log.find("cannot use the station"), std::string::npos) << g_log;
        EXPECT_NE(g_log.find(r.reason), std::string::npos) << g_log;
    }
}

// A sink that drops every text, so that refusals from many threads print nothing.
void ignoreText(const char *, void *) {}

// Without a station the process hands out handles of its own: threads
// creating windows at the same moment never get the same one.
TEST(Station, WithoutAStationWindowsOfManyThreadsGetDistinctHandles)
{
    PrivateStation base;
    std::string open = base.path() + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    // 0777 is set by chmod after mkdir so that the umask cannot narrow it; the layer must refuse
    // this directory.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ScopedEnv env("W32_STATION", open.c_str());
    w32SetDebugSink(ignoreText, nullptr, 1); // the station's refusal, once per thread
    WNDCLASSA wc{};
    wc.lpfnWndProc = plainProc;
    wc.lpszClassName = "StationManyThreads";
    ASSERT_NE(RegisterClassA(&wc), 0);
    // Four threads of 1000 windows, repeated in 5 rounds; each round expects 4000 distinct
    // handles.
    constexpr int kThreads = 4, kWindows = 1000, kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::vector<HWND>> made(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&made, t] {
                // Only this thread writes made[t], so filling the vectors needs no lock.
                for (int i = 0; i < kWindows; ++i)
                    made[t].push_back(CreateWindowExA(0, "StationManyThreads", "w", 0, 0, 0, 0, 0,
                                                      HWND_MESSAGE, nullptr, nullptr, nullptr));
                for (HWND w : made[t])
                    DestroyWindow(w);
            });
        for (std::thread &thread : threads)
            thread.join();
        // Read after every join. A null handle fails the round at once, and any repeated handle
        // leaves the set smaller than 4000.
        std::set<HWND> distinct;
        for (const std::vector<HWND> &handles : made)
            for (HWND w : handles) {
                ASSERT_NE(w, nullptr);
                distinct.insert(w);
            }
        EXPECT_EQ(distinct.size(), size_t(kThreads * kWindows)) << "handles given twice";
    }
    w32SetDebugSink(nullptr, nullptr, 0);
    EXPECT_TRUE(UnregisterClassA("StationManyThreads", nullptr));
}

TEST(Station, ADirectoryOfAnotherUserIsRefused)
{
    // Only root can chown a directory to another user, so the test is skipped for others.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a directory to another user";
    PrivateStation base;
    std::string d = base.path() + "/theirs";
    mkdir(d.c_str(), 0700);
    ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0);
    g_log.clear();
    {
        ScopedEnv env("W32_STATION", d.c_str());
        w32SetDebugSink(capture, nullptr, 1);
        windowWorksLocally();
        w32SetDebugSink(nullptr, nullptr, 0);
    }
    EXPECT_NE(g_log.find("owned by another user"), std::string::npos) << g_log;
}

TEST(Station, RuntimeDirectoryIsUsedWhenPrivate)
{
    PrivateStation runtime; // a 0700 directory of ours, standing in for XDG_RUNTIME_DIR
    // W32_STATION is removed so that the layer falls back on XDG_RUNTIME_DIR.
    ScopedEnv noStation("W32_STATION", nullptr);
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
    windowWorksLocally();
    struct stat st {};
    // The layer's window directory, w32layer/w under the runtime directory, must exist with mode
    // exactly 0700.
    ASSERT_EQ(lstat((runtime.path() + "/w32layer/w").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The environment of a process with neither W32_STATION nor a runtime
// directory, and the given HOME and XDG_STATE_HOME.
struct NoRuntimeDirectory {
    // The four ScopedEnv members restore their variables in reverse order when the object leaves
    // scope.
    NoRuntimeDirectory(const char *home, const char *stateHome)
        : station("W32_STATION", nullptr),
          runtime("XDG_RUNTIME_DIR", nullptr),
          home_("HOME", home),
          state("XDG_STATE_HOME", stateHome)
    {}
    ScopedEnv station, runtime, home_, state;
};

// Uses lstat, so a symbolic link fails the directory check. The mode must be exactly 0700 and the
// owner the effective user.
void expectPrivateDir(const std::string &dir)
{
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    EXPECT_EQ(st.st_uid, geteuid()) << dir;
}

// Without a runtime directory the station is in the user's state directory,
// where no other user can create it first (a name in /tmp they could).
TEST(Station, WithoutRuntimeDirectoryTheStationIsInTheUsersStateDirectory)
{
    PrivateStation base; // a 0700 directory of ours for homes and state directories
    const std::string home = base.path() + "/home";
    mkdir(home.c_str(), 0755);
    struct {
        const char *what;
        const char *stateHome;
        std::string station;
        // HOME alone puts the station under HOME/.local/state, and a relative XDG_STATE_HOME falls
        // back the same way. In the third row the empty string is a marker, replaced below by
        // base/state.
        std::vector<std::string> made; // directories made on the way, 0700
    } rows[] = {
        {"HOME", nullptr, home + "/.local/state/w32layer", {home + "/.local", home + "/.local/state"}},
        {"relative XDG_STATE_HOME is ignored", "rel/state", home + "/.local/state/w32layer", {}},
        {"XDG_STATE_HOME", "", base.path() + "/state/w32layer", {base.path() + "/state"}},
    };
    const std::string stateHome = base.path() + "/state";
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        // An empty stateHome picks base/state, a runtime path the row's const char * cannot hold.
        // A null one stays null, which unsets XDG_STATE_HOME.
        const char *state = r.stateHome && !*r.stateHome ? stateHome.c_str() : r.stateHome;
        NoRuntimeDirectory env(home.c_str(), state);
        g_log.clear();
        w32SetDebugSink(capture, nullptr, 1);
        windowWorksLocally();
        w32SetDebugSink(nullptr, nullptr, 0);
        // A usable state directory must produce no diagnostic at all.
        EXPECT_EQ(g_log, "");
        for (const std::string &dir : r.made)
            expectPrivateDir(dir);
        expectPrivateDir(r.station);
        // The station's p and w subdirectories must be private as well as the station itself.
        expectPrivateDir(r.station + "/p");
        expectPrivateDir(r.station + "/w");
    }
}

// A home the station cannot safely go in is named in one diagnostic that
// says what to set instead; the process then works on its own.
TEST(Station, UnsuitableHomeIsReportedWithWhatToDo)
{
    PrivateStation base;
    auto dirWithMode = [&](const char *name, mode_t mode) {
        std::string d = base.path() + "/" + name;
        mkdir(d.c_str(), mode);
        chmod(d.c_str(), mode);
        return d;
    };
    // Appends /deeper until the path is at least 100 characters long, which the layer must reject
    // as too long for its socket paths.
    std::string longHome = base.path();
    while (longHome.size() < 100)
        longHome += "/deeper";
    std::string file = base.path() + "/file";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    struct {
        const char *what;
        std::string home;
        const char *reason;
        bool needsRoot;
    } rows[] = {
        {"relative", "relative/home", "is not an absolute path", false},
        {"missing", base.path() + "/none", "No such file or directory", false},
        {"a file", file, "not a directory", false},
        {"writable by others", dirWithMode("open", 0777), "writable by other users", false},
        {"too long for socket paths", longHome, "too long for the station's socket paths", false},
        {"another user's", dirWithMode("theirs", 0755), "owned by another user", true},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        // Without root only this row is skipped; the other rows still run.
        if (r.needsRoot) {
            if (geteuid() != 0)
                continue; // only root can give a directory away
            ASSERT_EQ(chown(r.home.c_str(), 65534, 65534), 0);
        }
        NoRuntimeDirectory env(r.home.c_str(), nullptr);
        g_log.clear();
        w32SetDebugSink(capture, nullptr, 1);
        windowWorksLocally();
        w32SetDebugSink(nullptr, nullptr, 0);
        EXPECT_NE(g_log.find("cannot use the station"), std::string::npos) << g_log;
        EXPECT_NE(g_log.find(r.reason), std::string::npos) << g_log;
        // Every refusal must also tell the user what to set instead.
        EXPECT_NE(g_log.find("set W32_STATION or XDG_RUNTIME_DIR"), std::string::npos) << g_log;
    }
}

} // namespace
} // namespace platform_test
