// The bridge between two windows of this thread: same-thread sends call the
// procedures directly, so the whole exchange runs nested inside bridgeSend,
// as it does across processes.
#include "vornwm32.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_window.h"
#include "debug_capture.h"

namespace {

constexpr UINT IFD_WRITE_SLOT = 2726;

struct Call {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    std::string text; // text mode: what lParam pointed at, up to its NUL
};

// A target whose handler records each replayed message and returns `result`;
// in text mode it may also overwrite the text with `answer` (all 512 bytes
// when it is that long).
struct Target {
    std::vector<Call> calls;
    LRESULT result = 1;
    bool textMode = true;
    std::string answer;
    BridgeWindow window{[this](UINT msg, WPARAM wParam, LPARAM lParam) {
        Call call{msg, wParam, lParam, {}};
        if (textMode) {
            char *text = reinterpret_cast<char *>(lParam);
            call.text = text;
            if (!answer.empty())
                std::memcpy(text, answer.data(), std::min<size_t>(answer.size() + 1, bridgeTextSize));
        }
        calls.push_back(call);
        return result;
    }};
};

std::string packetText(const std::string &text) // text plus zeros, 512 bytes
{
    std::string packet(bridgeTextSize, '\0');
    packet.replace(0, text.size(), text);
    return packet;
}

std::string numberData(const char *digits) { return std::string(digits) + std::string(8, '\0'); }

TEST(vornwm32, TextRequestLayoutAndReply)
{
    BridgeWindow sender;
    Target target;
    char buffer[bridgeTextSize] = "blue";
    const int32_t value = bridgeSend(sender.hwnd(), target.window.hwnd(), IFD_WRITE_SLOT, 0x8005,
                                     reinterpret_cast<LPARAM>(buffer), 0, 1);
    EXPECT_EQ(value, 1);

    ASSERT_EQ(target.window.packets().size(), 1u);
    const PacketRecord &request = target.window.packets()[0];
    EXPECT_EQ(request.dwData, 0x0AA68005u);
    EXPECT_EQ(request.cbData, 512u);
    EXPECT_EQ(request.data, packetText("blue"));

    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0].msg, IFD_WRITE_SLOT);
    EXPECT_EQ(target.calls[0].wParam, 0x8005u);
    EXPECT_EQ(target.calls[0].text, "blue");

    ASSERT_EQ(sender.packets().size(), 1u);
    const PacketRecord &reply = sender.packets()[0];
    EXPECT_EQ(reply.dwData, 0x0BA80001u);
    EXPECT_EQ(reply.cbData, 512u);
    EXPECT_EQ(reply.data, packetText("blue"));
    EXPECT_TRUE(target.window.packets().size() == 1) << "a reply is never answered";
}

TEST(vornwm32, NumberRequestLayoutAndReply)
{
    BridgeWindow sender;
    Target target;
    target.textMode = false;
    for (int32_t isText : {0, 2, -1}) {
        SCOPED_TRACE(isText);
        bridgeSend(sender.hwnd(), target.window.hwnd(), 0x0501, 7, 0x1234, 100, isText);
        const PacketRecord &request = target.window.packets().back();
        EXPECT_EQ(request.dwData, 0x05010007u);
        EXPECT_EQ(request.cbData, 16u);
        EXPECT_EQ(request.data, numberData("00001234"));
        EXPECT_EQ(target.calls.back().lParam, 0x1234);
        const PacketRecord &reply = sender.packets().back();
        EXPECT_EQ(reply.dwData, 0x0BA80001u);
        EXPECT_EQ(reply.data, numberData("00001234"));
    }
}

TEST(vornwm32, OnlyTheLow16BitsTravel)
{
    struct Row {
        const char *label;
        UINT msg;
        WPARAM wParam;
        LPARAM number;
        LRESULT result;
        uint32_t dwData;
        UINT seenMsg;
        WPARAM seenWParam;
        uint32_t seenNumber;
        int32_t value;
        const char *replyDigits;
    } rows[] = {
        {"plain", 0x0500, 1, 42, 1, 0x05000001, 0x0500, 1, 42, 1, "0000002a"},
        {"result cut to 16 bits", 0x0500, 1, 0, 0x12345, 0x05000001, 0x0500, 1, 0, 0x2345, "00000000"},
        {"result -1 comes back as 65535", 0x0500, 1, 0, -1, 0x05000001, 0x0500, 1, 0, 0xFFFF, "00000000"},
        {"result 0", 0x0500, 1, 0, 0, 0x05000001, 0x0500, 1, 0, 0, "00000000"},
        {"message above 65535", 0x12AA6, 2, 0, 1, 0x2AA60002, 0x2AA6, 2, 0, 1, "00000000"},
        {"wParam above 65535", 0x0500, 0xABCD1234, 0, 1, 0x05001234, 0x0500, 0x1234, 0, 1, "00000000"},
        {"number of 32 bits", 0x0500, 1, static_cast<LPARAM>(0xFFFFFFFFull), 1, 0x05000001, 0x0500, 1, 0xFFFFFFFF, 1, "ffffffff"},
        {"number above 32 bits", 0x0500, 1, static_cast<LPARAM>(0x123456789ABCull), 1, 0x05000001, 0x0500, 1,
         0x56789ABC, 1, "56789abc"},
    };
    BridgeWindow sender;
    Target target;
    target.textMode = false;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        target.result = row.result;
        EXPECT_EQ(bridgeSend(sender.hwnd(), target.window.hwnd(), row.msg, row.wParam, row.number, 0, 0),
                  row.value);
        EXPECT_EQ(target.window.packets().back().dwData, row.dwData);
        EXPECT_EQ(target.calls.back().msg, row.seenMsg);
        EXPECT_EQ(target.calls.back().wParam, row.seenWParam);
        EXPECT_EQ(static_cast<uint32_t>(target.calls.back().lParam), row.seenNumber);
        EXPECT_EQ(sender.packets().back().dwData, (BRIDGE_REPLY << 16) | static_cast<uint32_t>(row.value));
        EXPECT_EQ(sender.packets().back().data, numberData(row.replyDigits));
        EXPECT_EQ(bridgeTransferBlock().replyValue, row.value);
    }
}

TEST(vornwm32, CopyBackIsCappedAt512LikeStrncpy)
{
    const std::string full(bridgeTextSize, 'F'); // no NUL in the reply at all
    struct Row {
        const char *label;
        std::string answer;
        int32_t copyBackLength;
        size_t changed; // bytes of the caller's buffer that become the reply
        std::string expected;
    } rows[] = {
        {"nothing copied back", "pink", 0, 0, ""},
        {"negative counts as none", "pink", -5, 0, ""},
        {"text and its NUL, then NULs", "pink", 8, 8, std::string("pink\0\0\0\0", 8)},
        {"cut without a NUL", "pinkish", 4, 4, "pink"},
        {"1000 copies 512", "pink", 1000, 512, packetText("pink")},
        {"a full reply has no NUL", full, 512, 512, full},
        {"a full reply, count above 512", full, 100000, 512, full},
    };
    BridgeWindow sender;
    Target target;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        target.answer = row.answer;
        std::string buffer(600, '#');
        buffer.replace(0, 5, std::string("blue\0", 5));
        const std::string before = buffer;
        bridgeSend(sender.hwnd(), target.window.hwnd(), IFD_WRITE_SLOT, 1, reinterpret_cast<LPARAM>(buffer.data()),
                   row.copyBackLength, 1);
        EXPECT_EQ(target.calls.back().text, "blue");
        EXPECT_EQ(buffer.substr(0, row.changed), row.expected);
        EXPECT_EQ(buffer.substr(row.changed), before.substr(row.changed)) << "beyond the count";
    }
}

// The caller's buffer may be far shorter than a packet (the client's text
// buffer, or a plain string): only the text and its NUL are read, and the
// packet carries zeros after them. ASan watches the heap buffer's end.
TEST(vornwm32, ShortCallerBuffersAreNotReadPastTheirText)
{
    BridgeWindow sender;
    Target target;
    for (size_t size : {1u, 5u, 300u, 511u}) {
        SCOPED_TRACE(size);
        auto buffer = std::make_unique<char[]>(size);
        std::memset(buffer.get(), 'k', size - 1);
        buffer[size - 1] = '\0';
        bridgeSend(sender.hwnd(), target.window.hwnd(), IFD_WRITE_SLOT, 1,
                   reinterpret_cast<LPARAM>(buffer.get()), 0, 1);
        EXPECT_EQ(target.window.packets().back().data, packetText(std::string(size - 1, 'k')));
    }
    // A null text goes out as an empty one.
    bridgeSend(sender.hwnd(), target.window.hwnd(), IFD_WRITE_SLOT, 1, 0, 512, 1);
    EXPECT_EQ(target.window.packets().back().data, packetText(""));
}

// A target that does not answer leaves the latest earlier reply in place:
// its value is returned and its text copied back.
TEST(vornwm32, WithoutAReplyTheLatestEarlierOneStands)
{
    BridgeWindow sender;
    Target target;
    target.result = 0x0777;
    target.answer = "earlier";
    char buffer[bridgeTextSize] = "x";
    ASSERT_EQ(bridgeSend(sender.hwnd(), target.window.hwnd(), 0x0500, 1, reinterpret_cast<LPARAM>(buffer), 0, 1),
              0x0777);

    BridgeWindow silent({}, false);
    char copyBack[bridgeTextSize] = "mine";
    EXPECT_EQ(bridgeSend(sender.hwnd(), silent.hwnd(), 0x0500, 1, reinterpret_cast<LPARAM>(copyBack), 16, 1),
              0x0777);
    EXPECT_EQ(silent.packets().size(), 1u);
    EXPECT_STREQ(copyBack, "earlier");

    // Nor does a window that is gone.
    HWND gone;
    {
        BridgeWindow doomed;
        gone = doomed.hwnd();
    }
    EXPECT_EQ(bridgeSend(sender.hwnd(), gone, 0x0500, 1, 5, 0, 0), 0x0777);
}

// When msg itself is the reply code, the caller is sending a reply by hand
// and wants SendMessageA's result, not a reply value.
TEST(vornwm32, SendingTheReplyCodeReturnsSendMessageResult)
{
    BridgeWindow sender;
    Target target;
    target.textMode = false;
    target.result = 0x0333;
    bridgeSend(sender.hwnd(), target.window.hwnd(), 0x0500, 1, 0, 0, 0);
    ASSERT_EQ(bridgeTransferBlock().replyValue, 0x0333);

    // The target records it as a reply (value 9) and returns 1 for WM_COPYDATA.
    EXPECT_EQ(bridgeSend(sender.hwnd(), target.window.hwnd(), BRIDGE_REPLY, 9, 0, 0, 0), 1);
    EXPECT_EQ(bridgeTransferBlock().replyValue, 9);
    EXPECT_EQ(target.window.packets().size(), 2u) << "a reply is never answered";
    EXPECT_EQ(sender.packets().size(), 1u);
}

COPYDATASTRUCT packet(uint32_t dwData, const void *data, DWORD size)
{
    COPYDATASTRUCT cds;
    cds.dwData = dwData;
    cds.cbData = size;
    cds.lpData = const_cast<void *>(data);
    return cds;
}

TEST(vornwm32, RecordingReplies)
{
    BridgeWindow own;
    const std::string full(bridgeTextSize, 'R');
    const COPYDATASTRUCT text = packet(0x0BA80011, full.data(), bridgeTextSize);
    bridgeReceive(own.hwnd(), nullptr, &text);
    EXPECT_EQ(bridgeTransferBlock().replyValue, 0x11);
    EXPECT_EQ(std::string(bridgeTransferBlock().replyText, bridgeTextSize), full) << "no NUL added";

    // A number reply sets the value and leaves the text as it was.
    const COPYDATASTRUCT number = packet(0x0BA80022, "00000005\0\0\0\0\0\0\0", 16);
    bridgeReceive(own.hwnd(), nullptr, &number);
    EXPECT_EQ(bridgeTransferBlock().replyValue, 0x22);
    EXPECT_EQ(std::string(bridgeTransferBlock().replyText, bridgeTextSize), full);

    // A short text reply is read only as far as it goes.
    const auto shortReply = std::make_unique<char[]>(3);
    std::memcpy(shortReply.get(), "abc", 3);
    const COPYDATASTRUCT shortText = packet(0x0BA80033, shortReply.get(), 3);
    bridgeReceive(own.hwnd(), nullptr, &shortText);
    EXPECT_EQ(std::string(bridgeTransferBlock().replyText, bridgeTextSize), packetText("abc"));
    EXPECT_TRUE(own.packets().empty()) << "replies are not answered";
}

// Requests that arrive in other shapes than bridgeSend makes: never read past
// the packet, and the handler always gets a NUL-terminated text.
TEST(vornwm32, MalformedRequestsAreReadSafely)
{
    const std::string noNul(bridgeTextSize, 'n');
    const std::string overlong(2000, 'o');
    struct Row {
        const char *label;
        std::string data; // heap copy of exactly these bytes is sent
        bool nullData;
        DWORD cbData;
        bool numberMode;
        LPARAM seenNumber;
        std::string seenText;
        std::string replyData;
    } rows[] = {
        {"short text packet", "abc", false, 3, false, 0, "abc", packetText("abc")},
        {"empty text packet", "", true, 0, false, 0, "", packetText("")},
        {"512 bytes without a NUL", noNul, false, 512, false, 0, noNul, noNul},
        {"oversized text packet", overlong, false, 2000, false, 0, std::string(512, 'o'), std::string(512, 'o')},
        {"number without a NUL", "0123456789abcdef", false, 16, true, 0x01234567, "", numberData("01234567")},
        {"number without a digit", std::string("zz\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), false, 16, true, 0, "",
         numberData("00000000")},
        {"number packet without data", "", true, 16, true, 0, "", numberData("00000000")},
        {"short hexadecimal number", std::string("1f\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), false, 16, true, 0x1f,
         "", numberData("0000001f")},
    };
    BridgeWindow sender;
    Target target;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        // An earlier well-formed number must not leak into a malformed one.
        target.textMode = false;
        bridgeSend(sender.hwnd(), target.window.hwnd(), 0x0500, 1, 0x4444, 0, 0);
        ASSERT_EQ(target.calls.back().lParam, 0x4444);

        target.textMode = !row.numberMode;
        std::unique_ptr<char[]> data;
        if (!row.nullData) {
            data = std::make_unique<char[]>(row.data.size());
            std::memcpy(data.get(), row.data.data(), row.data.size());
        }
        const COPYDATASTRUCT request = packet(0x05020003, data.get(), row.cbData);
        SendMessageA(target.window.hwnd(), WM_COPYDATA, reinterpret_cast<WPARAM>(sender.hwnd()),
                     reinterpret_cast<LPARAM>(&request));
        ASSERT_FALSE(target.calls.empty());
        EXPECT_EQ(target.calls.back().msg, 0x0502u);
        EXPECT_EQ(target.calls.back().wParam, 3u);
        if (row.numberMode)
            EXPECT_EQ(target.calls.back().lParam, row.seenNumber);
        else
            EXPECT_EQ(target.calls.back().text, row.seenText);
        EXPECT_EQ(sender.packets().back().dwData, 0x0BA80001u);
        EXPECT_EQ(sender.packets().back().data, row.replyData);
    }
}

// A carried system message would reach the window procedure with a number or
// a packet text where the system puts a structure pointer (WM_COPYDATA,
// WM_CREATE): it is answered with 0 and never replayed.
TEST(vornwm32, SystemMessagesAreNotReplayed)
{
    BridgeWindow sender;
    Target target;
    for (bool numberMode : {true, false}) {
        for (UINT msg : {UINT(WM_CREATE), UINT(WM_COPYDATA), UINT(WM_USER - 1)}) {
            SCOPED_TRACE(msg);
            za_test::DebugCapture capture;
            target.textMode = !numberMode;
            target.calls.clear();
            char buffer[bridgeTextSize] = "x";
            const LPARAM lParam = numberMode ? 0x1234 : reinterpret_cast<LPARAM>(buffer);
            EXPECT_EQ(bridgeSend(sender.hwnd(), target.window.hwnd(), msg, 0, lParam, 0, numberMode ? 0 : 1), 0);
            EXPECT_TRUE(target.calls.empty());
            EXPECT_EQ(sender.packets().back().dwData, uint32_t(BRIDGE_REPLY) << 16);
            ASSERT_EQ(capture.calls().size(), 1u);
            EXPECT_NE(capture.text().find("refused to replay system message"), std::string::npos);
        }
    }
    target.textMode = false;
    bridgeSend(sender.hwnd(), target.window.hwnd(), WM_USER, 0, 1, 0, 0);
    ASSERT_EQ(target.calls.size(), 1u) << "WM_USER and above are the protocol's and are replayed";
}

// A handler that itself sends through the bridge overwrites the shared block
// while the outer request is being handled; the outer exchange still carries
// its own text and result.
TEST(vornwm32, NestedExchangeInsideAHandler)
{
    BridgeWindow sender;
    Target inner;
    inner.result = 7;
    inner.answer = "inner";
    int32_t innerValue = -1;
    std::string outerTextAfterNested;
    BridgeWindow outer([&](UINT, WPARAM, LPARAM lParam) -> LRESULT {
        char text[bridgeTextSize] = "nested";
        innerValue = bridgeSend(outer.hwnd(), inner.window.hwnd(), 0x0600, 2, reinterpret_cast<LPARAM>(text), 0, 1);
        outerTextAfterNested = reinterpret_cast<char *>(lParam);
        std::strcpy(reinterpret_cast<char *>(lParam), "outer answer");
        return 9;
    });
    char buffer[bridgeTextSize] = "outer request";
    EXPECT_EQ(bridgeSend(sender.hwnd(), outer.hwnd(), 0x0500, 1, reinterpret_cast<LPARAM>(buffer), 512, 1), 9);
    EXPECT_EQ(innerValue, 7);
    EXPECT_EQ(outerTextAfterNested, "outer request");
    EXPECT_STREQ(buffer, "outer answer");
    EXPECT_EQ(inner.calls.back().text, "nested");
}

} // namespace
