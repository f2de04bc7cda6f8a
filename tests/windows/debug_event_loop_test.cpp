// What OutputDebugStringA hands a debugger on Windows: every text whole and
// unchanged, one event per call, in order. The program runs itself as the
// debuggee ("--emit").
#include "za_test/child_process.h"
#include "za_test/debug_capture.h"
#include "debug_event_loop_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using windows_test::DebugRun;
using windows_test::runUnderDebugger;

// The texts cover an empty text, mixed CR and LF, every byte from 1 to 255 (a 0 would end the C
// string early), and 5001 characters, so a long text must be read whole.
std::vector<std::string> emittedTexts()
{
    std::string everyByte;
    for (int c = 1; c < 256; ++c)
        everyByte += static_cast<char>(c);
    return {"kxInfodriver: Slot 0 out of range\n", "", "no line feed", "a\r\nb\rc\n", everyByte,
            std::string(5000, 'y') + "\n"};
}

using za_test::selfPath;

TEST(DebugEventLoop, SeesEveryTextWholeAndInOrder)
{
    DebugRun run = runUnderDebugger("\"" + selfPath() + "\" --emit", 30000);
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.finished);
    // 7 is what --emit returns. It shows the child ended on its own, not by the time-out kill,
    // which uses exit code 1.
    EXPECT_EQ(run.exitCode, 7u);
    EXPECT_EQ(run.texts, emittedTexts());
}

TEST(DebugEventLoop, ADebuggerTakesTheTextsBeforeAnInProcessCapture)
{
    DebugRun run = runUnderDebugger("\"" + selfPath() + "\" --emit-captured", 30000);
    ASSERT_TRUE(run.finished);
    // The child returns the number of texts its in-process capture saw, and 0 is expected. The
    // debugger alone receives the text.
    EXPECT_EQ(run.exitCode, 0u) << "texts the capture saw under the debugger";
    EXPECT_EQ(run.texts, (std::vector<std::string>{"under a debugger\n"}));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::string(argv[1]) == "--emit") {
        for (const std::string &text : emittedTexts())
            OutputDebugStringA(text.c_str());
        return 7;
    }
    if (argc == 2 && std::string(argv[1]) == "--emit-captured") {
        // The capture exists only while this branch runs, and the call count is taken before it is
        // destroyed.
        za_test::DebugCapture capture;
        OutputDebugStringA("under a debugger\n");
        return static_cast<int>(capture.calls().size());
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
