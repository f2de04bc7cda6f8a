// The diagnostics through the layer's configured debugger output (Linux):
// what lands in the file is exactly the lines, back to back.
#include "kxCheck.h"

#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "za_test/scoped_env.h"

namespace {

TEST(kxCheck, LinesReachTheConfiguredDebuggerOutputByteExact)
{
    char path[] = "/tmp/kxcheck-output-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string text(256, 'z');
    {
        za_test::ScopedEnv output("W32_DEBUG_OUTPUT", path);
        kxCheck checker("kxInfodriver");
        checker.checkString(text.c_str());
        checker.checkWorkstation(4294967295u);
        checker.checkDevice(1); // good: nothing
    }
    std::ifstream file(path, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(file)),
                              std::istreambuf_iterator<char>());
    unlink(path);
    EXPECT_EQ(written, "kxInfodriver: Note: string exceeds maximum: " + text +
                           "\nkxInfodriver: Workstation number invalid (> MAX_WORKSTATIONS): -1\n");
}

} // namespace
