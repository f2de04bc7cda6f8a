// fork() while another thread is inside a call of the layer: the child may
// use every call at once, whatever that thread held at the moment.
#include "test_support.h"
#include "za_test/kernel_children.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

using namespace platform_test;
using namespace za_test::kernel_children;

// The thread is stopped at one system call inside the call (a seccomp
// filter hands that call to the peer's main thread, which forks before it
// lets the call go on), so each moment is hit every time. Each child makes
// a call of the same kind; one that hangs is killed by the peer after 20 s
// and counted, and a peer that hangs itself is ended by runChild's bound.
TEST(ForkSafety, ChildrenCompleteEveryCallWhileAnotherThreadIsInsideOne)
{
    struct Row {
        const char *moment;
        const char *where;
    };
    const Row rows[] = {
        {"debug-output", "writing to the debugger output, its lock held"},
        {"debug-sink", "inside the debug sink, its lock held"},
        {"profile-replace", "writing a profile's replacement, the file's lock held"},
        {"profile-in-place", "rewriting a profile in place, the file's lock held"},
        {"profile-read", "reading a profile"},
        {"module-load", "inside dlopen"},
        {"path-map", "looking up the home directory in the account database"},
        {"window-create", "allocating a window's handle, the station's lock held"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.moment) + ": " + row.where);
        TempDir dir;
        std::string sub = dir.file("d");
        makeTree(sub + "/");
        std::string file = sub + "/fork.ini";
        writeFile(file, "[S]\r\nk=x\r\n");
        // In place: the writer may change the file but make none beside it
        // (as another user where the test runs as root).
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(file.c_str(), 0666), 0);
        if (std::string(row.moment) == "profile-in-place") {
            ASSERT_EQ(chmod(sub.c_str(), geteuid() == 0 ? 0755 : 0555), 0);
        }
        std::string errors = dir.file("stderr");
        std::string station = dir.file("station");
        ASSERT_EQ(mkdir(station.c_str(), 0700), 0);
        int status = runChild("fork-inside",
                              {"W32_KTEST_TAG=" + std::string(row.moment), "W32_KTEST_FILE=" + file,
                               "W32_DEBUG_OUTPUT=" + dir.file("debug.log"), "W32_STATION=" + station},
                              errors, 60);
        if (status == kForkInsideUnsupported)
            GTEST_SKIP() << "no seccomp listener (Linux 5.5 or later) to stop a thread with";
        EXPECT_EQ(status, 0) << readFile(errors);
        chmod(sub.c_str(), 0755);
    }
}
