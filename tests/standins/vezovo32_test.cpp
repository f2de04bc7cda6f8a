// VEZOVO32: what ordinal 2 delivers to a driver window, and ordinal 1's answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <w32layer.h>

#include "VEZOVO32.h"
#include "vezovo32_packet.h"

namespace {

// One record per WM_COPYDATA that the test window receives, either the refusal reason or the
// decoded fields.
struct Delivery {
    std::string problem; // why the packet was refused, empty when it was read
    uint32_t msg = 0, wParam = 0;
    std::string text;
};
// Global because the window procedure has no other place to put them; cleared in SetUp and before
// each row.
std::vector<Delivery> deliveries;

// Any other message goes to the default handler. A packet is decoded with the same check a driver
// uses, and 77 is returned so tests can see the driver window's answer come back through
// VezovoSendMessage.
LRESULT CALLBACK recordPackets(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg != WM_COPYDATA)
        return DefWindowProcA(window, msg, wParam, lParam);
    Vezovo32Message message = {};
    const char *problem =
        vezovo32CheckPacket(reinterpret_cast<const COPYDATASTRUCT *>(lParam), &message);
    Delivery delivery;
    if (problem) {
        delivery.problem = problem;
    } else {
        delivery.msg = message.msg;
        delivery.wParam = message.wParam;
        // Copies exactly textLength bytes, so the terminating NUL is not part of the recorded
        // text.
        delivery.text.assign(message.text, message.textLength);
    }
    deliveries.push_back(delivery);
    return 77;
}

class Vezovo32 : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = recordPackets;
        windowClass.lpszClassName = "vezovoDriver";
        RegisterClassA(&windowClass);
        // A message-only window is enough to receive WM_COPYDATA. Its class is unregistered in
        // TearDown, so the next test's RegisterClassA can succeed again.
        driver = CreateWindowExA(0, "vezovoDriver", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(driver, nullptr);
        deliveries.clear();
    }
    void TearDown() override
    {
        DestroyWindow(driver);
        UnregisterClassA("vezovoDriver", nullptr);
    }
    HWND driver = nullptr;
};

TEST_F(Vezovo32, SendMessageDeliversMessageWParamAndText)
{
    // The bytes after "blue" are zeros, so a length of 300 still ends the text at the NUL in
    // position 4.
    char buffer[300] = "blue";
    const std::string unterminated = "abcdef";
    const std::string longest(VEZOVO32_MAX_TEXT, 'x');
    struct Row {
        const char *what;
        UINT msg;
        WPARAM wParam;
        const char *text;
        int one, length;
        std::string delivered;
    };
    // With the text flag 0, a null text, or a length of zero or less, an empty text is delivered.
    // A length shorter than the text cuts it ("abcdef" with 4 gives "abcd"). The message number is
    // carried whatever it is.
    const Row rows[] = {
        {"slot write", 0x0AA6, 0x8005, buffer, 1, 300, "blue"},
        {"all 32 bits of wParam", 0x0AA6, 0xFFFFFFFFu, buffer, 1, 300, "blue"},
        {"no NUL within length", 0x0AA6, 1, unterminated.data(), 1, 4, "abcd"},
        {"the whole limit", 0x0AA6, 1, longest.data(), 1, static_cast<int>(longest.size()), longest},
        {"null text", 0x0AA6, 2, nullptr, 1, 300, ""},
        {"not a text", 0x0AA6, 3, buffer, 0, 300, ""},
        {"no length", 0x0AA6, 4, buffer, 1, 0, ""},
        {"negative length", 0x0AA6, 5, buffer, 1, -1, ""},
        {"another message", 0x1234, 6, buffer, 1, 300, "blue"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        deliveries.clear();
        // 77 is what recordPackets returns, passed back unchanged.
        EXPECT_EQ(VezovoSendMessage(driver, row.msg, row.wParam, reinterpret_cast<LPARAM>(row.text),
                                    row.one, row.length),
                  77);
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0].problem, "");
        EXPECT_EQ(deliveries[0].msg, row.msg);
        // Only 32 bits of wParam travel in the packet; the all-ones row shows none of them is
        // lost.
        EXPECT_EQ(deliveries[0].wParam, static_cast<uint32_t>(row.wParam));
        EXPECT_EQ(deliveries[0].text, row.delivered);
    }
}

// Filled through the debug sink by collect, one entry per debug line.
std::vector<std::string> debugLines;
void collect(const char *text, void *)
{
    debugLines.push_back(text);
}

TEST_F(Vezovo32, ATextBeyondTheLimitIsNotSent)
{
    // One byte over VEZOVO32_MAX_TEXT; with its NUL the length passed is the limit plus two.
    const std::string tooLong(VEZOVO32_MAX_TEXT + 1, 'x');
    debugLines.clear();
    // The sink is removed right after the one call, so only that call's debug output is collected.
    w32SetDebugSink(collect, nullptr, 1);
    const LRESULT result = VezovoSendMessage(driver, 0x0AA6, 1,
                                             reinterpret_cast<LPARAM>(tooLong.c_str()), 1,
                                             static_cast<int>(tooLong.size() + 1));
    w32SetDebugSink(nullptr, nullptr, 0);

    // A refused text is neither sent nor answered: the result is 0 and exactly one debug line
    // explains it.
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(debugLines,
              std::vector<std::string>{"VEZOVO32: text longer than 4096 bytes, not sent\n"});
}

// Without a window nothing is sent and the answer is 0.
TEST_F(Vezovo32, SendingToNoWindowReturnsZero)
{
    char buffer[300] = "blue";
    EXPECT_EQ(VezovoSendMessage(nullptr, 0x0AA6, 1, reinterpret_cast<LPARAM>(buffer), 1, 300), 0);
    EXPECT_TRUE(deliveries.empty());
}

// Ordinal 1 answers 1 for an existing window and 0 for a null one.
TEST_F(Vezovo32, LibraryMessageAnswersWhetherTheWindowExists)
{
    EXPECT_EQ(VezovoLibraryMessage(driver, 1, 2), 1);
    EXPECT_EQ(VezovoLibraryMessage(nullptr, 1, 2), 0);
    // lParam is never followed: an address from another process is harmless.
    EXPECT_EQ(VezovoLibraryMessage(driver, 0, 0x10), 1);
}

// The exports are reached by number, and there is no ordinal 3.
TEST_F(Vezovo32, TheOrdinalsAreFoundByNumber)
{
    const HMODULE library = LoadLibraryA("VEZOVO32.dll");
    ASSERT_NE(library, nullptr);
    using Ordinal1 = LRESULT(WINAPI *)(HWND, WPARAM, LPARAM);
    using Ordinal2 = LRESULT(WINAPI *)(HWND, UINT, WPARAM, LPARAM, int, int);
    // The cast goes through a plain function pointer type first, the usual way to avoid GCC's
    // warning on casting between unrelated function types.
    const auto first = reinterpret_cast<Ordinal1>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(library, MAKEINTRESOURCEA(1))));
    const auto second = reinterpret_cast<Ordinal2>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(library, MAKEINTRESOURCEA(2))));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetProcAddress(library, MAKEINTRESOURCEA(3)), nullptr);

    EXPECT_EQ(first(driver, 0, 0), 1);
    char buffer[300] = "pink";
    // Ordinal 2 is the send: the window's 77 comes back and the text is delivered.
    EXPECT_EQ(second(driver, 0x0AA6, 9, reinterpret_cast<LPARAM>(buffer), 1, 300), 77);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].text, "pink");
    FreeLibrary(library);
}

} // namespace
