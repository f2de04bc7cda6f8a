// The stand-in's pure pieces: quoting, the slot table, the client list, the
// command line and the line splitter.
#include "standin/client_list.h"
#include "standin/driver_settings.h"
#include "standin/line_splitter.h"
#include "standin/options.h"
#include "standin/slot_table.h"
#include "standin/text_quote.h"

#include <gtest/gtest.h>

using namespace standin;

namespace {

// Each case is checked in both directions: quoteText must give exactly the expected quoted form,
// and unquoteText must give the original bytes back and report in used that it consumed the whole
// quoted string, closing quote included.
TEST(TextQuote, QuotesEveryByteReadably)
{
    const struct {
        // A std::string rather than a C string, so that the cases built with an explicit length
        // keep their embedded NUL and high bytes.
        std::string text;
        const char *quoted;
    } cases[] = {
        {"blue", "\"blue\""},
        {"", "\"\""},
        {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("\x01\x7f\x80\xe9\xff", 5), "\"\\x01\\x7f\\x80\\xe9\\xff\""},
        {std::string("nul\0inside", 10), "\"nul\\x00inside\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(quoteText(c.text), c.quoted);
        std::string back, error;
        size_t used = 0;
        ASSERT_TRUE(unquoteText(c.quoted, back, used, error)) << c.quoted << ": " << error;
        EXPECT_EQ(back, c.text);
        EXPECT_EQ(used, std::string(c.quoted).size());
    }
}

// Every value from 0 to 255, including the quote, the backslash and NUL, must survive quoteText
// followed by unquoteText unchanged.
TEST(TextQuote, EveryByteValueRoundTrips)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    std::string back, error;
    size_t used = 0;
    ASSERT_TRUE(unquoteText(quoteText(all), back, used, error)) << error;
    EXPECT_EQ(back, all);
}

// Indexes 1 to the limit are accepted, so 100 is in range and 0 and 101 are not. Rewriting slot 3
// keeps size at 3 but counts as a write, which gives 4 writes, and the two refused writes count
// for nothing. The dump is ordered by index (1, 3, 100) even though slot 3 was written first, and
// each text is quoted, with the empty text shown as "".
TEST(SlotTable, StoresWithinTheLimitAndDumpsInIndexOrder)
{
    SlotTable table;
    EXPECT_EQ(table.write(3, "pink", 100), SlotTable::WriteResult::Stored);
    EXPECT_EQ(table.write(1, "blue", 100), SlotTable::WriteResult::Stored);
    EXPECT_EQ(table.write(3, "green", 100), SlotTable::WriteResult::Stored);
    EXPECT_EQ(table.write(100, "", 100), SlotTable::WriteResult::Stored);
    EXPECT_EQ(table.write(0, "zero", 100), SlotTable::WriteResult::OutOfRange);
    EXPECT_EQ(table.write(101, "over", 100), SlotTable::WriteResult::OutOfRange);

    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.writes(), 4u);
    ASSERT_NE(table.find(3), nullptr);
    EXPECT_EQ(*table.find(3), "green");
    EXPECT_EQ(table.find(2), nullptr);
    const std::vector<std::string> expected = {"slot 1 \"blue\"", "slot 3 \"green\"",
                                               "slot 100 \"\""};
    EXPECT_EQ(table.dumpLines(), expected);
}

// The limit is UINT32_MAX, so only capacity can refuse a write. Once maxEntries distinct slots are
// filled, a new index gets Full, but an index that is already stored can still be overwritten.
TEST(SlotTable, RefusesNewSlotsWhenFullButStillOverwrites)
{
    SlotTable table;
    for (uint32_t i = 1; i <= SlotTable::maxEntries; ++i)
        ASSERT_EQ(table.write(i, "", UINT32_MAX), SlotTable::WriteResult::Stored);
    EXPECT_EQ(table.write(SlotTable::maxEntries + 1, "x", UINT32_MAX), SlotTable::WriteResult::Full);
    EXPECT_EQ(table.write(7, "again", UINT32_MAX), SlotTable::WriteResult::Stored);
    EXPECT_EQ(*table.find(7), "again");
}

// As the cases show, a positive maxSlots is returned unchanged, 0 becomes 2147483647, and negative
// values are read as their unsigned bit pattern: -1 gives 4294967295 and INT32_MIN gives
// 2147483648.
TEST(DriverSettings, HighestSlotReadsTheLimitAsTheClientDoes)
{
    const struct {
        int32_t maxSlots;
        uint32_t highest;
    } cases[] = {{100, 100}, {1, 1}, {0, 2147483647u}, {-1, 4294967295u}, {INT32_MIN, 2147483648u}};
    for (const auto &c : cases) {
        DriverSettings s;
        s.maxSlots = c.maxSlots;
        EXPECT_EQ(s.highestSlot(), c.highest) << c.maxSlots;
    }
}

// add returns true only for a handle that is new. Adding the same handle again returns false, but
// the entry takes the new mode and stays in its first position. describe prints the handle as four
// hex digits and the mode as a lower-case word.
TEST(ClientList, KeepsOneEntryPerHandleInRegistrationOrder)
{
    ClientList list;
    EXPECT_TRUE(list.add({0x0a01, Transport::Library, 1}));
    EXPECT_TRUE(list.add({0x0002, Transport::CopyData, 1}));
    EXPECT_FALSE(list.add({0x0a01, Transport::CopyData, 1})); // registers again, other mode
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.all()[0].handle, 0x0a01);
    EXPECT_EQ(list.all()[0].mode, Transport::CopyData);
    EXPECT_EQ(ClientList::describe(list.all()[0]), "client 0x0a01 mode=copydata device=1");
    EXPECT_EQ(ClientList::describe(list.all()[1]), "client 0x0002 mode=copydata device=1");

    EXPECT_TRUE(list.remove(0x0a01));
    EXPECT_FALSE(list.remove(0x0a01));
    EXPECT_EQ(list.find(0x0a01), nullptr);
    // Only handle 0x0002 is left after the remove, and it has device 1, so removeIf reports 1
    // removed and the list ends empty.
    EXPECT_EQ(list.removeIf([](const Client &c) { return c.device == 1; }), 1u);
    EXPECT_EQ(list.size(), 0u);
}

// With no arguments the defaults are device 1, no script, no log, reading stdin and the default
// client timeout. Both the "--opt value" and "--opt=value" forms are accepted, and a repeated
// option keeps its last value.
TEST(Options, GoodCommandLines)
{
    const struct {
        std::vector<std::string> args;
        uint32_t device;
        const char *script;
        const char *log;
        bool readStdin;
        // This default member initializer lets a case that leaves out the timeout expect the
        // default.
        uint32_t clientTimeoutMs = DriverSettings::defaultClientTimeoutMs;
    } cases[] = {
        {{}, 1, "", "", true},
        {{"--device", "7"}, 7, "", "", true},
        {{"--device=2147483647"}, 2147483647u, "", "", true},
        {{"--script", "s.txt", "--log=l.txt", "--no-stdin"}, 1, "s.txt", "l.txt", false},
        {{"--device", "3", "--device", "4"}, 4, "", "", true},
        {{"--client-timeout", "250"}, 1, "", "", true, 250},
        {{"--client-timeout=3600000"}, 1, "", "", true, 3600000},
    };
    for (const auto &c : cases) {
        const OptionsResult r = parseOptions(c.args);
        ASSERT_EQ(r.action, OptionsResult::Action::Run) << r.error;
        EXPECT_EQ(r.options.clientTimeoutMs, c.clientTimeoutMs);
        EXPECT_EQ(r.options.device, c.device);
        EXPECT_EQ(r.options.scriptPath, c.script);
        EXPECT_EQ(r.options.logPath, c.log);
        EXPECT_EQ(r.options.readStdin, c.readStdin);
    }
    EXPECT_EQ(parseOptions({"--help"}).action, OptionsResult::Action::Help);
    // -h gives Help even when it comes after valid options.
    EXPECT_EQ(parseOptions({"--device", "2", "-h"}).action, OptionsResult::Action::Help);
}

// The error texts are compared exactly. A device must be plain decimal from 1 to 2147483647, and a
// leading space, a sign, an overflow or an empty value all get the same message. An empty
// --script= gets its own "needs a file name" message, different from a missing value, and a flag
// such as --no-stdin refuses any "=" value.
TEST(Options, BadCommandLines)
{
    const struct {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{"--device"}, "option --device needs a value"},
        {{"--device", "0"}, "bad device number \"0\" (allowed 1 to 2147483647)"},
        {{"--device", "2147483648"}, "bad device number \"2147483648\" (allowed 1 to 2147483647)"},
        {{"--device", "-1"}, "bad device number \"-1\" (allowed 1 to 2147483647)"},
        {{"--device", " 1"}, "bad device number \" 1\" (allowed 1 to 2147483647)"},
        {{"--device", "99999999999999999999"},
         "bad device number \"99999999999999999999\" (allowed 1 to 2147483647)"},
        {{"--device="}, "bad device number \"\" (allowed 1 to 2147483647)"},
        {{"--script"}, "option --script needs a value"},
        {{"--script="}, "option --script needs a file name"},
        {{"--no-stdin=yes"}, "option --no-stdin takes no value"},
        {{"--client-timeout"}, "option --client-timeout needs a value"},
        {{"--client-timeout", "0"}, "bad client timeout \"0\" (allowed 1 to 3600000 ms)"},
        {{"--client-timeout", "3600001"}, "bad client timeout \"3600001\" (allowed 1 to 3600000 ms)"},
        {{"--client-timeout=5s"}, "bad client timeout \"5s\" (allowed 1 to 3600000 ms)"},
        {{"--verbose"}, "unknown argument \"--verbose\""},
        {{"5"}, "unknown argument \"5\""},
    };
    for (const auto &c : cases) {
        const OptionsResult r = parseOptions(c.args);
        EXPECT_EQ(r.action, OptionsResult::Action::Error);
        EXPECT_EQ(r.error, c.error);
    }
}

// The limit is 8, so "12345678" is kept while the nine-character line is reported as tooLong with
// empty text. A partial line is carried between feeds: "ab" followed by "c\n" gives "abc". Two
// newlines in a row give an empty line.
TEST(LineSplitter, SplitsAcrossChunksAndDropsOverlongLines)
{
    LineSplitter s(8);
    auto lines = s.feed("ab");
    EXPECT_TRUE(lines.empty());
    lines = s.feed("c\nde\n\n12345678\n123456789\nxy");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].text, "abc");
    EXPECT_EQ(lines[1].text, "de");
    EXPECT_EQ(lines[2].text, "");
    EXPECT_EQ(lines[3].text, "12345678");
    EXPECT_TRUE(lines[4].tooLong);
    EXPECT_EQ(lines[4].text, "");

    // An overlong line split over many chunks is reported once, at its end.
    lines = s.feed("zzzzzzz");
    EXPECT_TRUE(lines.empty());
    lines = s.feed("zzzzzzzzzzzzzzzzz\nok\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].tooLong);
    EXPECT_EQ(lines[1].text, "ok");

    lines = s.feed("last");
    EXPECT_TRUE(lines.empty());
    // finish flushes the unterminated "last". After that the buffer is empty, so a second finish
    // returns nothing.
    lines = s.finish();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "last");
    EXPECT_TRUE(s.finish().empty());
}

} // namespace
