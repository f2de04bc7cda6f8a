#include "standin/command.h"

#include <gtest/gtest.h>

using namespace standin;

namespace {

ParseResult parse(const std::string &line)
{
    return parseCommand(line);
}

TEST(CommandParser, BlankAndCommentLinesAreEmpty)
{
    // A CR or LF alone also counts as a blank line.
    for (const char *line : {"", "   ", "\t", "# a comment", "   # indented", "\r\n", "\n"})
        EXPECT_EQ(parse(line).status, ParseResult::Status::Empty) << '"' << line << '"';
}

struct ErrorCase {
    const char *line;
    const char *error;
};

TEST(CommandParser, BadLinesGetAClearError)
{
    // Each message names the command, what was expected and the allowed range. Slots run 0 to
    // 65535, "to" handles 1 to 65534, and limit and status values run -2147483648 to 4294967295,
    // so they may be written signed or unsigned.
    const ErrorCase cases[] = {
        {"frobnicate", "unknown command \"frobnicate\" (try help)"},
        {"TEXT hello", "unknown command \"TEXT\" (try help)"},
        {"text", "text: expected a text"},
        {"text   ", "text: expected a text"},
        {"notify", "notify: expected slot index"},
        {"notify 65536", "notify: bad slot index \"65536\" (allowed 0 to 65535)"},
        {"notify -1", "notify: bad slot index \"-1\" (allowed 0 to 65535)"},
        {"notify 5x", "notify: bad slot index \"5x\" (allowed 0 to 65535)"},
        {"state", "state: expected state"},
        {"state 3", "state: bad state \"3\" (allowed 1 to 2)"},
        {"state 1 2", "state: unexpected \"2\""},
        {"ask-set now", "ask-set: unexpected \"now\""},
        {"set-window 0x100000000",
         "set-window: bad window handle \"0x100000000\" (allowed 0 to 4294967295)"},
        {"limit", "limit: expected max-devices, max-slots, c052 or c05b"},
        {"limit slots 5", "limit: expected max-devices, max-slots, c052 or c05b, got \"slots\""},
        {"limit max-slots", "limit: expected value"},
        {"limit max-slots 4294967296",
         "limit: bad value \"4294967296\" (allowed -2147483648 to 4294967295)"},
        {"limit max-slots -2147483649",
         "limit: bad value \"-2147483649\" (allowed -2147483648 to 4294967295)"},
        {"status", "status: expected value"},
        {"status 0x", "status: bad value \"0x\" (allowed -2147483648 to 4294967295)"},
        {"announce maybe", "announce: expected on or off"},
        {"wait", "wait: expected clients or writes"},
        {"wait slots 1", "wait: expected clients or writes, got \"slots\""},
        {"wait clients", "wait: expected count"},
        {"wait clients 1 3600001", "wait: bad timeout in ms \"3600001\" (allowed 0 to 3600000)"},
        {"sleep", "sleep: expected time in ms"},
        {"sleep 99999999999999", "sleep: bad time in ms \"99999999999999\" (allowed 0 to 3600000)"},
        {"to", "to: expected 16-bit window handle"},
        {"to 0 closing", "to: bad 16-bit window handle \"0\" (allowed 1 to 65534)"},
        {"to 0xffff closing", "to: bad 16-bit window handle \"0xffff\" (allowed 1 to 65534)"},
        {"to 0x1a2b", "to: expected a command after the handle"},
        {"to 0x1a2b dump", "dump: does not send to clients, so it takes no \"to\""},
        {"to 0x1a2b bogus", "unknown command \"bogus\" (try help)"},
        {"text \"unterminated", "text: the quoted text has no closing '\"'"},
        {"text \"a\" b", "text: unexpected \"b\" after the quoted text"},
        {"text \"\\q\"", "text: unknown escape \\q"},
        {"text \"\\x4\"", "text: \\x needs two hexadecimal digits"},
        {"text \"a\\x00b\"", "text: a text cannot hold a NUL byte"},
        {"quit now", "quit: unexpected \"now\""},
    };
    for (const auto &c : cases) {
        const ParseResult r = parse(c.line);
        EXPECT_EQ(r.status, ParseResult::Status::Error) << c.line;
        EXPECT_EQ(r.error, c.error) << c.line;
    }
}

TEST(CommandParser, VerbsWithoutArguments)
{
    const struct {
        const char *line;
        Verb verb;
    } cases[] = {
        {"help", Verb::Help},       {"ask-clear", Verb::AskClear}, {"ask-set", Verb::AskSet},
        {"closing", Verb::Closing}, {"limits", Verb::Limits},      {"dump", Verb::Dump},
        {"clients", Verb::Clients}, {"quit", Verb::Quit},          {"  quit  \r", Verb::Quit},
        {"stats", Verb::Stats},     {"\tdump\t", Verb::Dump},
    };
    for (const auto &c : cases) {
        const ParseResult r = parse(c.line);
        // ASSERT stops at the first line the parser rejects, since its fields would mean nothing.
        ASSERT_EQ(r.status, ParseResult::Status::Ok) << c.line << ": " << r.error;
        EXPECT_EQ(r.command.verb, c.verb) << c.line;
        // Without a "to" prefix, target stays 0.
        EXPECT_EQ(r.command.target, 0) << c.line;
    }
}

TEST(CommandParser, TextsAreTheRestOfTheLineOrQuoted)
{
    const struct {
        const char *line;
        const char *text;
    } cases[] = {
        {"text x 1 12 'hello there' 7 a b", "x 1 12 'hello there' 7 a b"},
        {"text    leading blanks go", "leading blanks go"},
        {"text trailing blanks stay  ", "trailing blanks stay  "},
        {"text with CR\r", "with CR"},
        {"text \"quoted \\\"and\\\" \\\\ escaped\\n\"", "quoted \"and\" \\ escaped\n"},
        {"text \"\\xe9t\\xE9\"", "\xe9t\xe9"},
        {"text \"\"", ""},
        {"text raw \"quote\" inside", "raw \"quote\" inside"},
        {"text \xe9\xff bytes", "\xe9\xff bytes"},
    };
    for (const auto &c : cases) {
        const ParseResult r = parse(c.line);
        ASSERT_EQ(r.status, ParseResult::Status::Ok) << c.line << ": " << r.error;
        EXPECT_EQ(r.command.verb, Verb::Text);
        EXPECT_EQ(r.command.text, c.text) << c.line;
    }
}

TEST(CommandParser, TextLengthLimitIsTheBridgePacket)
{
    // maxCommandText bytes are accepted and one more is rejected. The message below shows the
    // limit is 511.
    const std::string longest(maxCommandText, 'a');
    ParseResult r = parse("text " + longest);
    ASSERT_EQ(r.status, ParseResult::Status::Ok);
    EXPECT_EQ(r.command.text, longest);

    r = parse("text " + longest + "b");
    ASSERT_EQ(r.status, ParseResult::Status::Error);
    EXPECT_EQ(r.error, "text: text too long (512 bytes, at most 511)");

    // Escapes count as the bytes they stand for.
    std::string quoted = "text \"";
    for (size_t i = 0; i < maxCommandText; ++i)
        quoted += "\\x41";
    r = parse(quoted + "\"");
    ASSERT_EQ(r.status, ParseResult::Status::Ok) << r.error;
    EXPECT_EQ(r.command.text, std::string(maxCommandText, 'A'));

    // The length check comes before the verb is looked up: "echo " plus maxLineLength is 4101
    // bytes, and the error is about length, not an unknown command.
    r = parse(std::string("echo ") + std::string(maxLineLength, 'x'));
    ASSERT_EQ(r.status, ParseResult::Status::Error);
    EXPECT_EQ(r.error, "line too long (4101 bytes, at most 4096)");
}

TEST(CommandParser, NotifyWithAndWithoutText)
{
    ParseResult r = parse("notify 5");
    ASSERT_EQ(r.status, ParseResult::Status::Ok);
    EXPECT_EQ(r.command.slot, 5);
    EXPECT_FALSE(r.command.hasText);

    // Slots may be written in hex; 0x8005 is 32773, inside the range.
    r = parse("notify 0x8005 blue sky");
    ASSERT_EQ(r.status, ParseResult::Status::Ok);
    EXPECT_EQ(r.command.slot, 0x8005);
    EXPECT_TRUE(r.command.hasText);
    EXPECT_EQ(r.command.text, "blue sky");

    // Quoted empty text still sets hasText, unlike a bare "notify 5".
    r = parse("notify 65535 \"\"");
    ASSERT_EQ(r.status, ParseResult::Status::Ok);
    EXPECT_TRUE(r.command.hasText);
    EXPECT_EQ(r.command.text, "");
}

TEST(CommandParser, NumbersTakeDecimalHexAndSigns)
{
    const struct {
        const char *line;
        int32_t value;
    } cases[] = {
        {"status 2", 2},
        {"status 0x10", 16},
        {"status 0X1F", 31},
        {"status -1", -1},
        {"status +7", 7},
        {"status 4294967295", -1},
        {"status 0xffffffff", -1},
        {"status -2147483648", INT32_MIN},
        {"status 2147483648", INT32_MIN},
    };
    for (const auto &c : cases) {
        const ParseResult r = parse(c.line);
        ASSERT_EQ(r.status, ParseResult::Status::Ok) << c.line << ": " << r.error;
        EXPECT_EQ(r.command.value, c.value) << c.line;
    }
}

TEST(CommandParser, SettingsAndWaits)
{
    ParseResult r = parse("limit c05b 0");
    ASSERT_EQ(r.status, ParseResult::Status::Ok);
    EXPECT_EQ(r.command.limit, LimitName::C05B);
    EXPECT_EQ(r.command.value, 0);

    r = parse("limit max-devices -5");
    ASSERT_EQ(r.status, ParseResult::Status::Ok);
    EXPECT_EQ(r.command.limit, LimitName::MaxDevices);
    EXPECT_EQ(r.command.value, -5);

    r = parse("announce off");
    ASSERT_EQ(r.status, ParseResult::Status::Ok);
    EXPECT_FALSE(r.command.on);

    r = parse("wait clients 0");
    ASSERT_EQ(r.status, ParseResult::Status::Ok);
    EXPECT_EQ(r.command.waitFor, WaitFor::Clients);
    EXPECT_EQ(r.command.count, 0u);
    // Leaving out the timeout gives defaultWaitMs.
    EXPECT_EQ(r.command.ms, defaultWaitMs);

    r = parse("wait writes 100 250");
    ASSERT_EQ(r.status, ParseResult::Status::Ok);
    EXPECT_EQ(r.command.waitFor, WaitFor::Writes);
    EXPECT_EQ(r.command.count, 100u);
    EXPECT_EQ(r.command.ms, 250u);

    r = parse("set-window");
    ASSERT_EQ(r.status, ParseResult::Status::Ok);
    // With no handle, set-window is still Ok, but hasWindow is false.
    EXPECT_FALSE(r.command.hasWindow);
    r = parse("set-window 0xdeadbeef");
    ASSERT_EQ(r.status, ParseResult::Status::Ok);
    EXPECT_TRUE(r.command.hasWindow);
    EXPECT_EQ(r.command.window, 0xdeadbeefu);
}

TEST(CommandParser, ToNamesOneWindowForSendingVerbs)
{
    for (const char *verb :
         {"text hi", "notify 1", "state 2", "ask-clear", "ask-set", "set-window", "closing"}) {
        const ParseResult r = parse(std::string("to 0x0a01 ") + verb);
        ASSERT_EQ(r.status, ParseResult::Status::Ok) << verb << ": " << r.error;
        // target holds the parsed handle, 0x0a01 (2561).
        EXPECT_EQ(r.command.target, 0x0a01) << verb;
        EXPECT_TRUE(sendsToClients(r.command.verb)) << verb;
    }
}

// Whatever the bytes, the parser answers and never reads outside the line.
TEST(CommandParser, ArbitraryBytesNeverBreakIt)
{
    // A fixed seed gives every run the same 20000 lines. The upper bits of the generator's state
    // are returned.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    const char *prefixes[] = {
        "", "text ", "text \"", "notify ", "to 1 ", "limit max-slots ", "wait clients ", "echo \""};
    for (int i = 0; i < 20000; ++i) {
        std::string line = prefixes[next() % (sizeof prefixes / sizeof *prefixes)];
        const size_t length = next() % 40;
        for (size_t k = 0; k < length; ++k) {
            const char pool[] = "\"\\x0aZ \t#-+09fF\xff";
            // About a third of the bytes are random. The rest come from characters the parser
            // treats specially: quotes, escapes, hex digits, signs, blanks and comment marks.
            line += (next() % 3 == 0) ? static_cast<char>(next() & 0xff)
                                      : pool[next() % (sizeof pool - 1)];
        }
        const ParseResult r = parseCommand(line);
        if (r.status == ParseResult::Status::Error) {
            EXPECT_FALSE(r.error.empty());
        } else if (r.status == ParseResult::Status::Ok) {
            // Any Ok result must keep its text within the limit and free of NUL, whatever the
            // bytes.
            EXPECT_LE(r.command.text.size(), maxCommandText);
            EXPECT_EQ(r.command.text.find('\0'), std::string::npos);
        }
    }
}

// Walks the enum itself, so that a verb added to it without a word, without
// the parser knowing that word, or without a help line fails here.
TEST(CommandParser, HelpNamesEveryVerb)
{
    std::string help;
    for (const auto &line : helpLines())
        help += line + "\n";
    // Verbs are taken as the values 0 to verbCount-1 of the enum.
    for (int i = 0; i < verbCount; ++i) {
        const Verb v = static_cast<Verb>(i);
        const std::string word = verbWord(v);
        ASSERT_NE(word, "?") << "verb " << i << " has no word";
        // A help line that introduces a verb starts with two blanks and then the word.
        EXPECT_NE(help.find("  " + word), std::string::npos) << word;
        // The parser knows the word: whatever it says about missing
        // arguments, it does not call the command unknown.
        const ParseResult r = parse(word);
        if (r.status == ParseResult::Status::Ok) {
            EXPECT_EQ(r.command.verb, v) << word;
        } else {
            EXPECT_EQ(r.error.find("unknown command"), std::string::npos) << word << ": " << r.error;
        }
    }
}

// Every command a help line starts with is a verb the enum counts, so that
// no verb stands outside verbCount.
TEST(CommandParser, EveryVerbInTheHelpIsCounted)
{
    for (const auto &line : helpLines()) {
        if (line.compare(0, 2, "  ") != 0)
            continue;
        // The word runs from column 2 to the next blank. On a line with no further blank, npos - 2
        // is still large, so substr takes the rest of the line.
        const std::string word = line.substr(2, line.find(' ', 2) - 2);
        if (word == "to")
            continue; // the prefix, not a verb of its own
        bool counted = false;
        for (int i = 0; i < verbCount; ++i)
            counted = counted || word == verbWord(static_cast<Verb>(i));
        EXPECT_TRUE(counted) << word;
    }
}

} // namespace
