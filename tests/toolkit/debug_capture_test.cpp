/*
 * Tests DebugCapture by making a capture object, writing with OutputDebugStringA and then
 * comparing calls(), which holds one entry per call, with text(), which joins them in order. The
 * tests cover exact bytes, texts longer than 4 KiB, call boundaries, clear(), writes from other
 * threads, the capture's lifetime and non-exclusive mode.
 */
#include "za_test/debug_capture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using za_test::DebugCapture;

namespace {

// Byte values 1 to 255 in order. NUL is left out because OutputDebugStringA takes a NUL-terminated
// string, so a NUL would end the text.
std::string everyNonNulByte()
{
    std::string bytes;
    for (int c = 1; c < 256; ++c)
        bytes += static_cast<char>(c);
    return bytes;
}

// Texts whose bytes must arrive unchanged, one capture entry per call.
// Longer than 4 KiB matters on Windows: the system's DBWIN buffer would
// cut the text there, the capture must not.
const std::vector<std::pair<const char *, std::string>> exactTexts = {
    {"empty", ""},
    {"diagnostic line", "kxInfodriver: Slot 0 out of range\n"},
    {"no line feed", "no line feed"},
    {"carriage returns", "a\r\nb\rc\n"},
    {"every byte but NUL", everyNonNulByte()},
    {"long", std::string(300, 'x') + "\n"},
    {"over 4 KiB", std::string(5000, 'y') + "\n"},
};

TEST(DebugCapture, KeepsEveryTextByteExact)
{
    // A fresh capture for each text, so every text must give exactly one entry, even the empty
    // one.
    for (const auto &[name, text] : exactTexts) {
        SCOPED_TRACE(name);
        DebugCapture capture;
        OutputDebugStringA(text.c_str());
        EXPECT_EQ(capture.calls(), std::vector<std::string>{text});
        EXPECT_EQ(capture.text(), text);
    }
}

TEST(DebugCapture, KeepsOrderAndCallBoundaries)
{
    DebugCapture capture;
    OutputDebugStringA("first: ");
    OutputDebugStringA("one\n");
    OutputDebugStringA("second\n");
    EXPECT_EQ(capture.calls(), (std::vector<std::string>{"first: ", "one\n", "second\n"}));
    EXPECT_EQ(capture.text(), "first: one\nsecond\n");
    // After clear(), text() holds only what was written later.
    capture.clear();
    OutputDebugStringA("after clear\n");
    EXPECT_EQ(capture.text(), "after clear\n");
}

TEST(DebugCapture, CatchesOtherThreads)
{
    DebugCapture capture;
    // The join makes the thread's write happen before the check.
    std::thread([] { OutputDebugStringA("from a thread\n"); }).join();
    EXPECT_EQ(capture.text(), "from a thread\n");
}

TEST(DebugCapture, SeesNothingOutsideItsLifetime)
{
    OutputDebugStringA(""); // before: nothing to catch it
    {
        DebugCapture first;
        OutputDebugStringA("inside\n");
        EXPECT_EQ(first.text(), "inside\n");
    }
    // This empty write comes after first is gone and before second exists, so second must start
    // with no entries at all.
    OutputDebugStringA("");
    DebugCapture second;
    EXPECT_TRUE(second.calls().empty());
}

TEST(DebugCapture, SharedModeStillCaptures)
{
    DebugCapture capture(/*exclusive=*/false);
    const char *text = "shared capture: this line also reaches the debugger output\n";
    OutputDebugStringA(text);
    EXPECT_EQ(capture.text(), text);
}

} // namespace
