// The bridge between a window of this thread and target windows that live
// either in this thread or in a peer process (bridge_sides.h). Every check
// that both can make runs on both: the packets' layout, what the handler
// sees, the reply and what comes back to the caller. The direct calls of
// bridgeReceive and a nested exchange inside a handler need the target in
// this thread and run once, at the end.
#include "vornwm32.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "za_test/bridge_sides.h"
#include "za_test/bridge_window.h"
#include "za_test/station.h"

namespace {

using za_test::BridgeWindow;
using za_test::makeOtherProcessSide;
using za_test::makeSameThreadSide;
using za_test::PacketRecord;
using za_test::Seen;
using za_test::Side;
using za_test::TargetSide;
using za_test::TargetWindows;

// The whole program and its peers in a station of their own, made before
// the layer's first use.
const bool programStation = (za_test::useProgramStation(), true);

constexpr UINT IFD_WRITE_SLOT = 2726;

std::string packetText(const std::string &text) // text plus zeros, 512 bytes
{
    std::string packet(bridgeTextSize, '\0');
    packet.replace(0, text.size(), text);
    return packet;
}

std::string numberData(const char *digits)
{
    return std::string(digits) + std::string(8, '\0');
}

class Bridge : public testing::TestWithParam<Side> {
protected:
    void SetUp() override
    {
        side = GetParam() == Side::SameThread ? makeSameThreadSide() : makeOtherProcessSide();
        ASSERT_TRUE(side->ready()) << "the targets could not be made";
    }
    void TearDown() override { side.reset(); }

    bool acrossProcesses() const { return GetParam() == Side::OtherProcess; }

    BridgeWindow sender;
    std::unique_ptr<TargetSide> side;
};

TEST_P(Bridge, TextRequestLayoutAndReply)
{
    char buffer[bridgeTextSize] = "blue";
    const int32_t value = bridgeSend(sender.hwnd(), side->answering(), IFD_WRITE_SLOT, 0x8005,
                                     reinterpret_cast<LPARAM>(buffer), 0, 1);
    EXPECT_EQ(value, 1);

    ASSERT_EQ(side->packetCount(), 1u);
    const PacketRecord request = side->lastPacket();
    EXPECT_EQ(request.dwData, 0x0AA68005u);
    EXPECT_EQ(request.cbData, 512u);
    EXPECT_EQ(request.data, packetText("blue"));

    ASSERT_EQ(side->callCount(), 1u);
    const Seen call = side->lastCall();
    EXPECT_EQ(call.msg, IFD_WRITE_SLOT);
    EXPECT_EQ(call.wParam, 0x8005u);
    EXPECT_EQ(call.text, "blue");

    // Recorded before bridgeSend returned; from another process it came as
    // a sent message dispatched inside the blocked call.
    ASSERT_EQ(sender.packets().size(), 1u);
    const PacketRecord &reply = sender.packets()[0];
    EXPECT_EQ(reply.dwData, 0x0BA80001u);
    EXPECT_EQ(reply.cbData, 512u);
    EXPECT_EQ(reply.data, packetText("blue"));
    EXPECT_EQ(reply.inSendMessage, acrossProcesses());
    EXPECT_EQ(side->packetCount(), 1u) << "a reply is never answered";

    // The handler's text travels back into the caller's buffer.
    side->setAnswer("PINK");
    side->setResult(4);
    char word[bridgeTextSize] = "pink";
    EXPECT_EQ(bridgeSend(sender.hwnd(), side->answering(), 0x0604, 1,
                         reinterpret_cast<LPARAM>(word), 16, 1),
              4);
    EXPECT_STREQ(word, "PINK");
    EXPECT_EQ(side->lastCall().text, "pink");
}

TEST_P(Bridge, NumberRequestLayoutAndReply)
{
    for (int32_t isText : {0, 2, -1}) {
        SCOPED_TRACE(isText);
        bridgeSend(sender.hwnd(), side->answering(), 0x0501, 7, 0x1234, 100, isText);
        const PacketRecord request = side->lastPacket();
        EXPECT_EQ(request.dwData, 0x05010007u);
        EXPECT_EQ(request.cbData, 16u);
        EXPECT_EQ(request.data, numberData("00001234"));
        EXPECT_EQ(side->lastCall().lParam, 0x1234);
        const PacketRecord &reply = sender.packets().back();
        EXPECT_EQ(reply.dwData, 0x0BA80001u);
        EXPECT_EQ(reply.data, numberData("00001234"));
    }
    // The handler's result is the reply's value, and the reply a number
    // packet carrying the request's number.
    side->setResult(0x1234);
    EXPECT_EQ(bridgeSend(sender.hwnd(), side->answering(), 0x0602, 7, 0x1234, 0, 2), 0x1234);
    const PacketRecord &reply = sender.packets().back();
    EXPECT_EQ(reply.dwData, 0x0BA81234u);
    EXPECT_EQ(reply.cbData, 16u);
    EXPECT_EQ(reply.data, numberData("00001234"));
    EXPECT_EQ(side->lastPacket().dwData, 0x06020007u);
}

TEST_P(Bridge, OnlyTheLow16BitsTravel)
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
        {"result -1 comes back as 65535", 0x0500, 1, 0, -1, 0x05000001, 0x0500, 1, 0, 0xFFFF,
         "00000000"},
        {"result 0", 0x0500, 1, 0, 0, 0x05000001, 0x0500, 1, 0, 0, "00000000"},
        {"result 0x10000 comes back as 0", 0x0602, 1, 0x10000, 0x10000, 0x06020001, 0x0602, 1,
         0x10000, 0, "00010000"},
        {"the number as the result, cut", 0x0602, 1, 0x12345, 0x12345, 0x06020001, 0x0602, 1,
         0x12345, 0x2345, "00012345"},
        {"message above 65535", 0x12AA6, 2, 0, 1, 0x2AA60002, 0x2AA6, 2, 0, 1, "00000000"},
        {"wParam above 65535", 0x0500, 0xABCD1234, 0, 1, 0x05001234, 0x0500, 0x1234, 0, 1, "00000000"},
        {"number of 32 bits", 0x0500, 1, static_cast<LPARAM>(0xFFFFFFFFull), 1, 0x05000001, 0x0500,
         1, 0xFFFFFFFF, 1, "ffffffff"},
        {"number above 32 bits", 0x0500, 1, static_cast<LPARAM>(0x123456789ABCull), 1, 0x05000001,
         0x0500, 1, 0x56789ABC, 1, "56789abc"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        side->setResult(row.result);
        EXPECT_EQ(bridgeSend(sender.hwnd(), side->answering(), row.msg, row.wParam, row.number, 0, 0),
                  row.value);
        EXPECT_EQ(side->lastPacket().dwData, row.dwData);
        const Seen call = side->lastCall();
        EXPECT_EQ(call.msg, row.seenMsg);
        EXPECT_EQ(call.wParam, row.seenWParam);
        EXPECT_EQ(static_cast<uint32_t>(call.lParam), row.seenNumber);
        EXPECT_EQ(sender.packets().back().dwData,
                  (BRIDGE_REPLY << 16) | static_cast<uint32_t>(row.value));
        EXPECT_EQ(sender.packets().back().data, numberData(row.replyDigits));
        EXPECT_EQ(bridgeTransferBlock().replyValue, row.value);
    }
}

TEST_P(Bridge, CopyBackIsCappedAt512LikeStrncpy)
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
    side->setResult(512);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        side->setAnswer(row.answer);
        std::string buffer(600, '#');
        buffer.replace(0, 5, std::string("blue\0", 5));
        const std::string before = buffer;
        EXPECT_EQ(bridgeSend(sender.hwnd(), side->answering(), IFD_WRITE_SLOT, 1,
                             reinterpret_cast<LPARAM>(buffer.data()), row.copyBackLength, 1),
                  512);
        EXPECT_EQ(side->lastCall().text, "blue");
        EXPECT_EQ(buffer.substr(0, row.changed), row.expected);
        EXPECT_EQ(buffer.substr(row.changed), before.substr(row.changed)) << "beyond the count";
    }
}

// The caller's buffer may be far shorter than a packet (the client's text
// buffer, or a plain string): only the text and its NUL are read, and the
// packet carries zeros after them. ASan watches the heap buffer's end.
TEST_P(Bridge, ShortCallerBuffersAreNotReadPastTheirText)
{
    for (size_t size : {1u, 5u, 300u, 511u}) {
        SCOPED_TRACE(size);
        auto buffer = std::make_unique<char[]>(size);
        std::memset(buffer.get(), 'k', size - 1);
        buffer[size - 1] = '\0';
        bridgeSend(sender.hwnd(), side->answering(), IFD_WRITE_SLOT, 1,
                   reinterpret_cast<LPARAM>(buffer.get()), 0, 1);
        EXPECT_EQ(side->lastPacket().data, packetText(std::string(size - 1, 'k')));
    }
    // A null text goes out as an empty one.
    bridgeSend(sender.hwnd(), side->answering(), IFD_WRITE_SLOT, 1, 0, 512, 1);
    EXPECT_EQ(side->lastPacket().data, packetText(""));
}

// A target that does not answer leaves the latest earlier reply in place:
// its value is returned and its text copied back, and no reply arrives.
TEST_P(Bridge, WithoutAReplyTheLatestEarlierOneStands)
{
    side->setResult(0x0777);
    side->setAnswer("earlier");
    char buffer[bridgeTextSize] = "x";
    ASSERT_EQ(bridgeSend(sender.hwnd(), side->answering(), 0x0500, 1,
                         reinterpret_cast<LPARAM>(buffer), 0, 1),
              0x0777);
    const size_t replies = sender.packets().size();

    char copyBack[bridgeTextSize] = "mine";
    EXPECT_EQ(bridgeSend(sender.hwnd(), side->silent(), 0x0500, 1,
                         reinterpret_cast<LPARAM>(copyBack), 16, 1),
              0x0777);
    EXPECT_EQ(side->silentPacketCount(), 1u);
    EXPECT_STREQ(copyBack, "earlier");
    EXPECT_EQ(bridgeSend(sender.hwnd(), side->silent(), 0x0602, 1, 99, 0, 0), 0x0777)
        << "in number mode too";
    EXPECT_EQ(side->silentPacketCount(), 2u);
    EXPECT_EQ(sender.packets().size(), replies) << "no reply arrived";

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
TEST_P(Bridge, SendingTheReplyCodeReturnsSendMessageResult)
{
    side->setResult(0x0333);
    bridgeSend(sender.hwnd(), side->answering(), 0x0500, 1, 0, 0, 0);
    ASSERT_EQ(bridgeTransferBlock().replyValue, 0x0333);

    // The target records it as a reply (value 9) and returns 1 for WM_COPYDATA.
    EXPECT_EQ(bridgeSend(sender.hwnd(), side->answering(), BRIDGE_REPLY, 9, 0, 0, 0), 1);
    EXPECT_EQ(side->targetReplyValue(), 9);
    EXPECT_EQ(side->packetCount(), 2u) << "a reply is never answered";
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

// Requests that arrive in other shapes than bridgeSend makes: never read past
// the packet, and the handler always gets a NUL-terminated text.
TEST_P(Bridge, MalformedRequestsAreReadSafely)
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
        {"oversized text packet", overlong, false, 2000, false, 0, std::string(512, 'o'),
         std::string(512, 'o')},
        {"number without a NUL", "0123456789abcdef", false, 16, true, 0x01234567, "",
         numberData("01234567")},
        {"number without a digit", std::string("zz\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), false, 16,
         true, 0, "", numberData("00000000")},
        {"number packet without data", "", true, 16, true, 0, "", numberData("00000000")},
        {"short hexadecimal number", std::string("1f\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16), false, 16,
         true, 0x1f, "", numberData("0000001f")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        // An earlier well-formed number must not leak into a malformed one.
        bridgeSend(sender.hwnd(), side->answering(), 0x0500, 1, 0x4444, 0, 0);
        ASSERT_EQ(side->lastCall().lParam, 0x4444);

        std::unique_ptr<char[]> data;
        if (!row.nullData) {
            data = std::make_unique<char[]>(row.data.size());
            std::memcpy(data.get(), row.data.data(), row.data.size());
        }
        const size_t callsBefore = side->callCount();
        const COPYDATASTRUCT request = packet(0x05020003, data.get(), row.cbData);
        const LRESULT sent = SendMessageA(side->answering(), WM_COPYDATA,
                                          reinterpret_cast<WPARAM>(sender.hwnd()),
                                          reinterpret_cast<LPARAM>(&request));
        if (acrossProcesses() && row.nullData && row.cbData) {
            // A size without data cannot cross as such: our Linux layer
            // refuses it, Windows passes an empty packet on. Only a procedure
            // of this process meets it; here the target need only live on,
            // which the next row's exchange shows.
            continue;
        }
        EXPECT_EQ(sent, 1);
        ASSERT_EQ(side->callCount(), callsBefore + 1);
        const Seen call = side->lastCall();
        EXPECT_EQ(call.msg, 0x0502u);
        EXPECT_EQ(call.wParam, 3u);
        if (row.numberMode)
            EXPECT_EQ(call.lParam, row.seenNumber);
        else
            EXPECT_EQ(call.text, row.seenText);
        EXPECT_EQ(sender.packets().back().dwData, 0x0BA80001u);
        EXPECT_EQ(sender.packets().back().data, row.replyData);
    }
}

// A carried system message would reach the window procedure with a number or
// a packet text where the system puts a structure pointer (WM_COPYDATA,
// WM_CREATE): it is answered with 0 and never replayed.
TEST_P(Bridge, SystemMessagesAreNotReplayed)
{
    for (bool numberMode : {true, false}) {
        for (UINT msg : {UINT(WM_CREATE), UINT(WM_COPYDATA), UINT(WM_USER - 1)}) {
            SCOPED_TRACE(msg);
            side->takeDiagnostics();
            const size_t callsBefore = side->callCount();
            char buffer[bridgeTextSize] = "x";
            const LPARAM lParam = numberMode ? 0x1234 : reinterpret_cast<LPARAM>(buffer);
            EXPECT_EQ(bridgeSend(sender.hwnd(), side->answering(), msg, 0, lParam, 0,
                                 numberMode ? 0 : 1),
                      0);
            EXPECT_EQ(side->callCount(), callsBefore);
            EXPECT_EQ(sender.packets().back().dwData, uint32_t(BRIDGE_REPLY) << 16);
            const std::vector<std::string> diagnostics = side->takeDiagnostics();
            ASSERT_EQ(diagnostics.size(), 1u);
            EXPECT_NE(diagnostics[0].find("refused to replay system message"), std::string::npos);
        }
    }
    const size_t callsBefore = side->callCount();
    bridgeSend(sender.hwnd(), side->answering(), WM_USER, 0, 1, 0, 0);
    ASSERT_EQ(side->callCount(), callsBefore + 1)
        << "WM_USER and above are the protocol's and are replayed";
    EXPECT_EQ(side->lastCall().msg, UINT(WM_USER));
}

INSTANTIATE_TEST_SUITE_P(Targets, Bridge, testing::Values(Side::SameThread, Side::OtherProcess),
                         [](const testing::TestParamInfo<Side> &info) {
                             return info.param == Side::SameThread ? "SameThread" : "OtherProcess";
                         });

// ---- This thread only ----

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

// A handler that itself sends through the bridge overwrites the shared block
// while the outer request is being handled; the outer exchange still carries
// its own text and result.
TEST(vornwm32, NestedExchangeInsideAHandler)
{
    BridgeWindow sender;
    TargetWindows inner;
    inner.result = 7;
    inner.answer = "inner";
    int32_t innerValue = -1;
    std::string outerTextAfterNested;
    BridgeWindow outer([&](UINT, WPARAM, LPARAM lParam) -> LRESULT {
        char text[bridgeTextSize] = "nested";
        innerValue = bridgeSend(outer.hwnd(), inner.answering(), 0x0600, 2,
                                reinterpret_cast<LPARAM>(text), 0, 1);
        outerTextAfterNested = reinterpret_cast<char *>(lParam);
        std::strcpy(reinterpret_cast<char *>(lParam), "outer answer");
        return 9;
    });
    char buffer[bridgeTextSize] = "outer request";
    EXPECT_EQ(bridgeSend(sender.hwnd(), outer.hwnd(), 0x0500, 1, reinterpret_cast<LPARAM>(buffer),
                         512, 1),
              9);
    EXPECT_EQ(innerValue, 7);
    EXPECT_EQ(outerTextAfterNested, "outer request");
    EXPECT_STREQ(buffer, "outer answer");
    EXPECT_EQ(inner.calls.back().text, "nested");
}

} // namespace
