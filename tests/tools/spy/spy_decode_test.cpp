// The spy's words for what it sees: message names both ways, the bridge's
// and VEZOVO32's packets, the feed's records and the filters.
#include "spy/filter.h"
#include "spy/message_names.h"
#include "spy/packet_decode.h"
#include "spy/record.h"
#include "spy/reorder.h"
#include "spy/target_call.h"
#include "spy/window_list.h"

#include "kxInfodriverProtocol.h"
#include "vezovo32_packet.h"
#include "vornwm32.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

using spy::CopyData;

TEST(SpyMessageNames, EveryProtocolMessageHasItsNameBothWays)
{
    const struct {
        unsigned msg;
        const char *name;
    } protocol[] = {
        {IFD_REGISTER_COPYDATA, "IFD_REGISTER_COPYDATA"},
        {IFD_REGISTER_LIBRARY, "IFD_REGISTER_LIBRARY"},
        {IFD_QUERY_MAX_DEVICES, "IFD_QUERY_MAX_DEVICES"},
        {IFD_QUERY_MAX_SLOTS, "IFD_QUERY_MAX_SLOTS"},
        {IFD_QUERY_LIMIT_C052, "IFD_QUERY_LIMIT_C052"},
        {IFD_QUERY_LIMIT_C05B, "IFD_QUERY_LIMIT_C05B"},
        {IFD_QUERY_STATUS, "IFD_QUERY_STATUS"},
        {IFD_UNREGISTER, "IFD_UNREGISTER"},
        {IFD_WRITE_SLOT, "IFD_WRITE_SLOT"},
        {IFD_SLOT_NOTIFY, "IFD_SLOT_NOTIFY"},
        {IFD_TEXT_MESSAGE, "IFD_TEXT_MESSAGE"},
        {IFD_DRIVER_CLOSING, "IFD_DRIVER_CLOSING"},
        {IFD_ASK_FLAG_CLEAR, "IFD_ASK_FLAG_CLEAR"},
        {IFD_ASK_FLAG_SET, "IFD_ASK_FLAG_SET"},
        {IFD_ENTER_STATE_2, "IFD_ENTER_STATE_2"},
        {IFD_ENTER_STATE_1, "IFD_ENTER_STATE_1"},
        {IFD_SET_DRIVER_WINDOW, "IFD_SET_DRIVER_WINDOW"},
        {IFD_LIBRARY_MESSAGE, "IFD_LIBRARY_MESSAGE"},
        {IFD_DRAIN_QUEUE, "IFD_DRAIN_QUEUE"},
    };
    // Each protocol message's name maps back to its number, so the two tables agree in both
    // directions.
    for (const auto &p : protocol) {
        EXPECT_EQ(spy::messageName(p.msg), p.name);
        uint32_t back = 0;
        EXPECT_TRUE(spy::messageNumber(p.name, back)) << p.name;
        EXPECT_EQ(back, p.msg) << p.name;
    }
}

TEST(SpyMessageNames, NumbersWithoutANameAndWhatIsNoMessage)
{
    const struct {
        uint32_t msg;
        const char *name;
    } shown[] = {
        {0x004A, "WM_COPYDATA"},    {0x0010, "WM_CLOSE"},      {0x0400, "WM_USER"},
        {0x0412, "WM_USER+0x0012"}, {0x8003, "WM_APP+0x0003"}, {0xC123, "0xc123"},
        {0x0004, "0x0004"},
    };
    for (const auto &s : shown)
        EXPECT_EQ(spy::messageName(s.msg), s.name);

    uint32_t v = 0;
    // Names are matched without regard to case, and numbers may be hex with 0x or decimal.
    EXPECT_TRUE(spy::messageNumber("wm_close", v));
    EXPECT_EQ(v, 0x0010u);
    EXPECT_TRUE(spy::messageNumber("0x4a", v));
    EXPECT_EQ(v, 0x4Au);
    EXPECT_TRUE(spy::messageNumber("74", v));
    EXPECT_EQ(v, 74u);
    // The empty string, signs, unknown names, bad hex digits, values above 32 bits and trailing
    // spaces are all refused.
    for (const char *bad : {"", "-1", "+3", "WM_NOPE", "0x1g", "0x100000000", "12 "})
        EXPECT_FALSE(spy::messageNumber(bad, v)) << '"' << bad << '"';
}

// A bridge packet as vornwm32 makes it.
struct Packet {
    uint64_t dwData;
    std::vector<unsigned char> bytes;
    // The view points into bytes, so the packet must outlive it. shown is clamped to cbData, so
    // the default shows the whole packet.
    CopyData view(uint32_t shown = 0xFFFFFFFF) const
    {
        CopyData d;
        d.dwData = dwData;
        d.cbData = static_cast<uint32_t>(bytes.size());
        d.bytes = bytes.data();
        d.shown = std::min<uint32_t>(shown, d.cbData);
        return d;
    }
};

Packet textPacket(uint32_t high, uint32_t low, const std::string &text)
{
    // The carried message is in the bits from 16 up and the low word holds wParam or the slot,
    // e.g. IFD_SLOT_NOTIFY with 7. The buffer is zero-filled, so a shorter text stays terminated.
    Packet p{(static_cast<uint64_t>(high) << 16) | low,
             std::vector<unsigned char>(bridgeTextSize, 0)};
    memcpy(p.bytes.data(), text.data(), text.size());
    return p;
}

Packet numberPacket(uint32_t high, uint32_t low, const char *digits)
{
    Packet p{(static_cast<uint64_t>(high) << 16) | low,
             std::vector<unsigned char>(bridgeNumberSize, 0)};
    // strnlen stops at bridgeNumberSize, so longer digit strings are cut and the rest of the
    // buffer stays zero.
    memcpy(p.bytes.data(), digits, strnlen(digits, bridgeNumberSize));
    return p;
}

Packet vezovoPacket(uint32_t msg, uint32_t wParam, const std::string &text, int lengthSkew = 0)
{
    Packet p{VEZOVO32_PACKET_CODE,
             std::vector<unsigned char>(VEZOVO32_HEADER_SIZE + text.size() + 1, 0)};
    uint32_t head[3] = {msg, wParam, static_cast<uint32_t>(text.size() + lengthSkew)};
    memcpy(p.bytes.data(), head, sizeof head);
    memcpy(p.bytes.data() + VEZOVO32_HEADER_SIZE, text.data(), text.size());
    return p;
}

TEST(SpyPackets, BothBridgeKindsRequestsAndRepliesAndTheLibrarysPackets)
{
    const struct {
        const char *what;
        Packet packet;
        const char *line;
        // carried is the protocol message a packet stands for. Replies and unknown data carry
        // none, so carriedMessage must return false for them.
        uint32_t carried; // 0: none
    } cases[] = {
        {"text request, slot with its flag",
         textPacket(IFD_WRITE_SLOT, 1 | IFD_WRITE_SLOT_FLAG, "blue"),
         "bridge text IFD_WRITE_SLOT slot=1 flag \"blue\"", IFD_WRITE_SLOT},
        {"text notification", textPacket(IFD_SLOT_NOTIFY, 7, "pink"),
         "bridge text IFD_SLOT_NOTIFY slot=7 \"pink\"", IFD_SLOT_NOTIFY},
        {"text reply", textPacket(BRIDGE_REPLY, 1, "blue"),
         "bridge text reply result=0x0001 \"blue\"", 0},
        {"number request", numberPacket(IFD_QUERY_MAX_SLOTS, 0, "0000002a"),
         "bridge number IFD_QUERY_MAX_SLOTS wParam=0x0000 0x0000002a", IFD_QUERY_MAX_SLOTS},
        {"number reply", numberPacket(BRIDGE_REPLY, 0x64, "00000064"),
         "bridge number reply result=0x0064 0x00000064", 0},
        {"number packet without a digit", numberPacket(IFD_QUERY_STATUS, 0, "zz"),
         "bridge number IFD_QUERY_STATUS wParam=0x0000 (no number) \"zz\"", IFD_QUERY_STATUS},
        {"text with quotes and control bytes", textPacket(IFD_TEXT_MESSAGE, 0, "a\"b\\c\n\x01"),
         "bridge text IFD_TEXT_MESSAGE wParam=0x0000 \"a\\\"b\\\\c\\x0a\\x01\"", IFD_TEXT_MESSAGE},
        {"library packet", vezovoPacket(IFD_WRITE_SLOT, 3, "pink"),
         "VEZOVO32 IFD_WRITE_SLOT slot=3 \"pink\"", IFD_WRITE_SLOT},
        {"library packet whose length lies", vezovoPacket(IFD_WRITE_SLOT, 3, "pink", 9),
         "VEZOVO32 IFD_WRITE_SLOT slot=3 \"pink\" (malformed: length 13)", IFD_WRITE_SLOT},
        {"other data", Packet{7, std::vector<unsigned char>(12, 'x')}, "data dwData=0x7 12 bytes", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(spy::describeCopyData(c.packet.view()), c.line) << c.what;
        uint32_t carried = 0;
        EXPECT_EQ(spy::carriedMessage(c.packet.view(), carried), c.carried != 0) << c.what;
        if (c.carried) {
            EXPECT_EQ(carried, c.carried) << c.what;
        }
    }
}

TEST(SpyPackets, ReadsOnlyTheBytesItIsGiven)
{
    // A record carries at most 512 bytes; a text that fills all of them has
    // no NUL, and a short view of a library packet has no full header.
    Packet full = textPacket(IFD_TEXT_MESSAGE, 0, std::string(bridgeTextSize, 'x'));
    // Only the 20 shown bytes are read, so the text is cut there even though it has no NUL. A view
    // of 8 bytes, or a packet with no bytes, is reported as shorter than its header by its full
    // cbData of 17.
    std::string line = spy::describeCopyData(full.view(20));
    EXPECT_EQ(line, "bridge text IFD_TEXT_MESSAGE wParam=0x0000 \"" + std::string(20, 'x') + "\"");
    Packet lib = vezovoPacket(IFD_WRITE_SLOT, 1, "blue");
    EXPECT_EQ(spy::describeCopyData(lib.view(8)),
              "VEZOVO32 packet shorter than its header (17 bytes)");
    CopyData none;
    none.dwData = VEZOVO32_PACKET_CODE;
    none.cbData = 17;
    EXPECT_EQ(spy::describeCopyData(none), "VEZOVO32 packet shorter than its header (17 bytes)");
    // quoted keeps the first 4 bytes and marks the cut with "...".
    EXPECT_EQ(spy::quoted(std::string(300, 'y'), 4), "\"yyyy\"...");
}

std::vector<unsigned char> wire(const W32SpyRecord &h, size_t dataBytes)
{
    // Header bytes, then dataBytes of filler 'd'.
    std::vector<unsigned char> out(sizeof h + dataBytes, 'd');
    memcpy(out.data(), &h, sizeof h);
    return out;
}

W32SpyRecord goodHead(uint32_t shown = 0)
{
    // A record that passes every check: size is the header plus the shown bytes, and copyBytes
    // equals copyShown.
    W32SpyRecord h{};
    h.magic = W32SPY_RECORD_MAGIC;
    h.version = W32SPY_RECORD_VERSION;
    h.kind = W32SPY_SEND;
    h.copyBytes = shown;
    h.copyShown = shown;
    h.size = static_cast<uint16_t>(sizeof h + shown);
    return h;
}

TEST(SpyRecords, WhatAFeedConnectionMayCarryInstead)
{
    struct Case {
        const char *what;
        W32SpyRecord head;
        size_t dataBytes;
        size_t cut; // bytes taken off the end
        bool ok;
    };
    std::vector<Case> cases = {{"a record", goodHead(), 0, 0, true},
                               {"with its data", goodHead(16), 16, 0, true}};
    // Each case breaks one rule of a good record. "data shorter" drops 4 of its 16 data bytes.
    // "shows more than it had" has copyShown 16 over copyBytes 8. 600 is over the 512 bytes a
    // record may show. The last case cuts 10 bytes off the header itself.
    W32SpyRecord h = goodHead();
    h.magic ^= 1;
    cases.push_back({"wrong magic", h, 0, 0, false});
    h = goodHead();
    h.version = 99;
    cases.push_back({"other version", h, 0, 0, false});
    h = goodHead(16);
    cases.push_back({"data shorter than announced", h, 16, 4, false});
    h = goodHead(16);
    h.copyBytes = 8;
    cases.push_back({"shows more than it had", h, 16, 0, false});
    h = goodHead(600);
    cases.push_back({"shows more than a record may", h, 600, 0, false});
    h = goodHead();
    h.kind = 9;
    cases.push_back({"unknown kind", h, 0, 0, false});
    cases.push_back({"shorter than a record", goodHead(), 0, 10, false});
    for (const Case &c : cases) {
        std::vector<unsigned char> bytes = wire(c.head, c.dataBytes);
        spy::Record r;
        std::string why;
        EXPECT_EQ(spy::parseRecord(bytes.data(), bytes.size() - c.cut, r, why), c.ok)
            << c.what << ": " << why;
        // A record that parses keeps exactly its shown bytes as data.
        if (c.ok) {
            EXPECT_EQ(r.data.size(), c.dataBytes) << c.what;
        }
    }
}

spy::Record record(uint8_t kind, uint32_t msg, int pid, uint32_t target, int targetPid)
{
    spy::Record r;
    r.head = goodHead();
    r.head.kind = kind;
    r.head.msg = msg;
    r.head.pid = pid;
    r.head.target = target;
    r.head.targetPid = targetPid;
    return r;
}

spy::Record bridgeRecord(uint32_t carried, int pid, uint32_t target, int targetPid)
{
    // copyBytes announces the full bridge buffer, but only its first 64 bytes are kept as data,
    // like a record that shows only part of its packet.
    spy::Record r = record(W32SPY_SEND, WM_COPYDATA, pid, target, targetPid);
    Packet p = textPacket(carried, 1, "blue");
    r.head.copyDwData = p.dwData;
    r.head.copyBytes = bridgeTextSize;
    r.data.assign(p.bytes.begin(), p.bytes.begin() + 64);
    return r;
}

TEST(SpyRecords, OutcomesInWords)
{
    spy::Record r = record(W32SPY_SEND, WM_NULL, 1, 2, 3);
    const struct {
        uint8_t kind, outcome, flags;
        const char *text;
    } cases[] = {
        {W32SPY_SEND, W32SPY_OK, 0, "= 0x2a"},
        {W32SPY_POST, W32SPY_OK, 0, "posted"},
        {W32SPY_POST, W32SPY_QUEUE_FULL, 0, "refused: queue full (error 1816)"},
        {W32SPY_POST, W32SPY_NO_WINDOW, 0, "refused: no window (error 1400)"},
        {W32SPY_SEND, W32SPY_TIMED_OUT, 0, "timed out (error 1460)"},
        {W32SPY_SEND, W32SPY_HUNG, 0, "hung: gave up (error 1460)"},
        {W32SPY_SEND, W32SPY_HUNG, W32SPY_FLAG_BROADCAST, "hung: skipped (error 1460)"},
        {W32SPY_SEND, W32SPY_FAILED, 0, "refused: not serving (error 1400)"},
    };
    for (const auto &c : cases) {
        r.head.kind = c.kind;
        r.head.outcome = c.outcome;
        r.head.flags = c.flags;
        // Result 42 is shown as "= 0x2a" for a send that worked; the numbers in parentheses are
        // the Windows error codes for each failure.
        r.head.result = 42;
        EXPECT_EQ(spy::outcomeText(r.head), c.text);
    }
    r.head.flags = W32SPY_FLAG_BROADCAST;
    // The broadcast flag turns the kind word "send" into "broadcast-send".
    EXPECT_NE(spy::formatRecord(r, "").find(" broadcast-send "), std::string::npos);
    spy::Record b = bridgeRecord(IFD_WRITE_SLOT, 10, 0x10002, 20);
    b.head.result = 1;
    // The line gives the sender, the target as eight hex digits with its pid, the class in
    // brackets, the message, the decoded packet and the result.
    std::string line = spy::formatRecord(b, "zembrotInfodriverWindow");
    EXPECT_NE(line.find("send 10:0 -> 0x00010002 pid 20 [zembrotInfodriverWindow] WM_COPYDATA "
                        "bridge text IFD_WRITE_SLOT slot=1 \"blue\" = 0x1"),
              std::string::npos)
        << line;
}

TEST(SpyFilter, EachOptionAndTheirCombination)
{
    spy::Record post = record(W32SPY_POST, IFD_SLOT_NOTIFY, 100, 0x00020005, 200);
    spy::Record bridge = bridgeRecord(IFD_WRITE_SLOT, 200, 0x00030007, 300);
    struct Case {
        std::vector<std::pair<std::string, std::string>> options;
        bool post, bridge; // whether each matches
    };
    // Repeated options of one kind match if any of them does, as with pid 100 or 300, and
    // different kinds must all match. --pid matches either end, and a 16-bit --window matches on
    // the low word. --class ignores case. --msg matches the carried message as well as WM_COPYDATA
    // itself, and a range works by number or by name.
    const Case cases[] = {
        {{}, true, true},
        {{{"--pid", "100"}}, true, false},
        {{{"--pid", "200"}}, true, true}, // either end
        {{{"--pid", "100"}, {"--pid", "300"}}, true, true},
        {{{"--window", "0x00020005"}}, true, false},
        {{{"--window", "0x0007"}}, false, true}, // a short handle names the window too
        {{{"--window", "0x00040007"}}, false, false},
        {{{"--class", "driverclass"}}, false, true},
        {{{"--msg", "IFD_SLOT_NOTIFY"}}, true, false},
        {{{"--msg", "IFD_WRITE_SLOT"}}, false, true}, // the message the packet carries
        {{{"--msg", "WM_COPYDATA"}}, false, true},
        {{{"--msg", "0x0AA0-0x0AA8"}}, true, true},
        {{{"--msg", "WM_USER-WM_APP"}}, true, true},
        {{{"--pid", "200"}, {"--msg", "IFD_WRITE_SLOT"}}, false, true},
        {{{"--pid", "100"}, {"--msg", "IFD_WRITE_SLOT"}}, false, false},
    };
    for (const Case &c : cases) {
        spy::Filter f;
        std::string label;
        for (const auto &o : c.options) {
            bool taken = false;
            std::string why;
            ASSERT_TRUE(f.add(o.first, o.second, taken, why)) << why;
            ASSERT_TRUE(taken);
            label += o.first + " " + o.second + " ";
        }
        EXPECT_EQ(f.matches(post, "OtherClass"), c.post) << label;
        EXPECT_EQ(f.matches(bridge, "DriverClass"), c.bridge) << label;
    }
}

TEST(SpyFilter, ValuesThatNameNothingAreRefusedWithTheReason)
{
    // Each value is refused with a reason: non-positive pids, handle 0 or above 32 bits, an empty
    // class, unknown names and ranges whose end comes before their start.
    const std::pair<const char *, const char *> bad[] = {
        {"--pid", "x"},         {"--pid", "-3"},      {"--pid", "0"},
        {"--window", "zz"},     {"--window", "0"},    {"--window", "0x100000000"},
        {"--class", ""},        {"--msg", "WM_NOPE"}, {"--msg", "0x20-0x10"},
        {"--msg", "1-WM_NOPE"},
    };
    for (const auto &b : bad) {
        spy::Filter f;
        bool taken = false;
        std::string why;
        EXPECT_FALSE(f.add(b.first, b.second, taken, why)) << b.first << " " << b.second;
        EXPECT_FALSE(why.empty());
    }
    spy::Filter f;
    bool taken = true;
    std::string why;
    // An option the filter does not handle is not an error: add returns true with taken false, so
    // the caller can handle it.
    EXPECT_TRUE(f.add("--count", "3", taken, why));
    EXPECT_FALSE(taken);
}

TEST(SpyCall, CommandLinesItTakesAndThoseItRefuses)
{
    const struct {
        bool post;
        std::vector<std::string> args;
        bool ok;
    } cases[] = {
        {false, {"0x10001", "WM_NULL"}, true},
        {false, {"0x10001", "IFD_QUERY_STATUS", "0", "0"}, true},
        {false, {"driver", "IFD_WRITE_SLOT", "1", "--text", "blue"}, true},
        {false, {"0x10001", "IFD_WRITE_SLOT", "--text", "blue"}, true},
        {true, {"0x10001", "WM_CLOSE", "0", "0"}, true},
        {false, {"0x10001", "WM_NULL", "--timeout", "100"}, true},
        {false, {"0x10001"}, false},
        {false, {"0x10001", "WM_NULL", "1"}, false},
        {false, {"0x10001", "WM_NOPE"}, false},
        {false, {"0x10001", "WM_NULL", "x", "0"}, false},
        {false, {"0x10001", "WM_NULL", "0", "-1"}, false},
        {false, {"0x10001", "WM_COPYDATA", "0", "4096"}, false}, // a structure pointer
        {true, {"0x10001", "IFD_WRITE_SLOT", "1", "--text", "blue"}, false},
        {false, {"0x10001", "IFD_WRITE_SLOT", "1", "2", "--text", "blue"}, false},
        {false, {"0x10001", "IFD_WRITE_SLOT", "1", "--text", std::string(512, 'x')}, false},
        {false, {"0x10001", "WM_NULL", "--timeout", "0"}, false},
        {false, {"0x10001", "WM_NULL", "--timeout"}, false},
    };
    for (const auto &c : cases) {
        spy::CallRequest r;
        std::string why;
        std::string label;
        for (const std::string &a : c.args)
            label += a.substr(0, 20) + " ";
        EXPECT_EQ(spy::parseCall(c.post, c.args, r, why), c.ok) << label << ": " << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << label;
        }
    }
}

TEST(SpyWindowList, AShortHandleNamesTheWindowItsFullOneDoes)
{
    const std::map<uint32_t, std::string> classes = {{0x00010001, "Driver"}, {0x00020002, "Auto"}};
    EXPECT_EQ(spy::classOf(classes, 0x00010001), "Driver");
    // A handle with no high word matches the window whose low 16 bits equal it; a handle that
    // matches no window gives an empty class.
    EXPECT_EQ(spy::classOf(classes, 0x0001), "Driver");
    EXPECT_EQ(spy::classOf(classes, 0x0002), "Auto");
    EXPECT_EQ(spy::classOf(classes, 0x00030001), "");
    EXPECT_EQ(spy::classOf(classes, 0x0003), "");
}

TEST(SpyWindowList, JsonStaysValidWhateverTheNames)
{
    EXPECT_EQ(spy::jsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(spy::jsonString(std::string("\n\x01\xff", 3)), "\"\\u000a\\u0001\\u00ff\"");
    spy::WindowInfo w;
    w.w.handle = 0x10002;
    w.w.pid = 7;
    w.w.kind = W32SPY_MESSAGE_ONLY;
    w.w.tid = -1;
    w.w.postsWaiting = 3;
    w.w.sinceRetrievedMs = -1;
    strcpy(w.w.className, "Cls");
    w.program = "prog";
    // A thread of -1 and a sinceRetrievedMs of -1 are written as null.
    EXPECT_EQ(spy::windowsJson({w}),
              "[\n {\"handle\":\"0x00010002\",\"pid\":7,\"program\":\"prog\",\"thread\":null,"
              "\"kind\":\"message-only\",\"hung\":false,\"postsWaiting\":3,"
              "\"sinceRetrievedMs\":null,\"class\":\"Cls\",\"name\":\"\"}\n]\n");
    EXPECT_EQ(spy::windowsJson({}), "[]\n");
}

} // namespace

namespace {

spy::Record startedAt(int64_t realtimeNs, uint32_t msg)
{
    spy::Record r;
    // Only the start time and the message are set; the order is decided by realtimeNs.
    r.head.realtimeNs = realtimeNs;
    r.head.msg = msg;
    return r;
}

std::vector<uint32_t> messagesOf(const std::vector<spy::Record> &records)
{
    std::vector<uint32_t> out;
    for (const spy::Record &r : records)
        out.push_back(r.head.msg);
    return out;
}

TEST(SpyReorder, AnOuterSendComesBeforeTheSendsMadeDuringIt)
{
    // Records are held for 100 units after they arrive. At 110, the record that arrived at 10 is
    // due, but the one that started earliest arrived at 30 and is not due until 130, so it holds
    // the others back. At 130 all three leave in start order: 1, 2, 3.
    spy::Reorder order(100, 8);
    // The reply (began last) ends first, the write (began first) last.
    order.add(startedAt(3000, 3), 10);
    order.add(startedAt(2000, 2), 20);
    order.add(startedAt(1000, 1), 30);
    EXPECT_TRUE(order.take(50).empty()) << "nothing has waited its time yet";
    EXPECT_EQ(messagesOf(order.take(110)), (std::vector<uint32_t>{}))
        << "the earliest call (arrived at 30) holds the later ones back";
    EXPECT_EQ(messagesOf(order.take(130)), (std::vector<uint32_t>{1, 2, 3}));
    order.add(startedAt(5000, 5), 200);
    order.add(startedAt(4000, 4), 210);
    // With true, take releases everything still held, whether or not it is due, in start order.
    EXPECT_EQ(messagesOf(order.take(220, true)), (std::vector<uint32_t>{4, 5}));
    EXPECT_EQ(order.waiting(), 0u);
}

TEST(SpyReorder, HoldsNoMoreThanItsCapacity)
{
    // The hold time is so long that nothing falls due. Five records against a capacity of 2 force
    // the three earliest-started out in start order, leaving 2 waiting.
    spy::Reorder order(1000000, 2);
    for (uint32_t m = 1; m <= 5; ++m)
        order.add(startedAt(m, m), 0);
    EXPECT_EQ(messagesOf(order.take(1)), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(order.waiting(), 2u);
}

} // namespace
