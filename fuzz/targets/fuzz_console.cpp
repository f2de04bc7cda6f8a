// The stand-in's console: the line splitter, the command parser and the
// quoted-text form, on arbitrary bytes. Besides memory faults it checks that
// splitting does not depend on how the input is chunked, that no line
// exceeds the limit, that quoting reads back to the same bytes, and that a
// quoted text given to "text" arrives unchanged.
#include "standin/command.h"
#include "standin/line_splitter.h"
#include "standin/text_quote.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "console: %s\n", what);
    std::abort();
}

std::vector<standin::LineSplitter::Line> split(std::string_view input, size_t chunk)
{
    standin::LineSplitter splitter(standin::maxLineLength);
    std::vector<standin::LineSplitter::Line> lines;
    // Feeds the input in pieces of chunk bytes, then finish() hands over any unterminated last
    // line; comparing chunk sizes shows whether the splitter keeps its state correctly across feed
    // calls.
    for (size_t at = 0; at < input.size(); at += chunk) {
        for (auto &line : splitter.feed(input.substr(at, chunk)))
            lines.push_back(std::move(line));
    }
    for (auto &line : splitter.finish())
        lines.push_back(std::move(line));
    return lines;
}

void checkQuoting(std::string_view bytes)
{
    const std::string quoted = standin::quoteText(bytes);
    std::string back, error;
    size_t consumed = 0;
    // The quoted form must read back to exactly the original bytes and be consumed to its last
    // byte, so nothing trails a quoted text.
    if (!standin::unquoteText(quoted, back, consumed, error))
        fail("a quoted text does not read back");
    if (back != bytes || consumed != quoted.size())
        fail("a quoted text reads back differently");
    // Only printable ASCII, 0x20 to 0x7e, may appear, so a quoted text survives any line-based
    // transport.
    for (unsigned char c : quoted) {
        if (c < 0x20 || c > 0x7e)
            fail("a quoted text holds a control or 8-bit byte");
    }
    // The bridge carries a text only up to maxCommandText bytes and without NUL bytes.
    const bool fits = bytes.size() <= standin::maxCommandText &&
                      bytes.find('\0') == std::string_view::npos;
    const standin::ParseResult r = standin::parseCommand("text " + quoted);
    // The 5 is the length of the "text " prefix; success and unchanged bytes are required only
    // when the whole line stays within maxLineLength.
    if (fits && quoted.size() + 5 <= standin::maxLineLength &&
        (r.status != standin::ParseResult::Status::Ok || r.command.text != bytes))
        fail("a quoted text given to \"text\" does not arrive unchanged");
    // A text the bridge cannot carry must be refused whatever the line length.
    if (!fits && r.status == standin::ParseResult::Status::Ok)
        fail("a text the bridge cannot carry was accepted");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The chunk size is 1 to 64: data[0] of 130 gives 1 + 130 % 64 = 3.
    const size_t chunk = 1 + data[0] % 64;
    const std::string_view input(reinterpret_cast<const char *>(data + 1), size - 1);

    // A step of 0 would never advance the loop in split, so the step is kept at least 1.
    const auto whole = split(input, input.size() ? input.size() : 1);
    const auto chunked = split(input, chunk);
    if (whole.size() != chunked.size())
        fail("the number of lines depends on the chunking");
    for (size_t i = 0; i < whole.size(); ++i) {
        if (whole[i].text != chunked[i].text || whole[i].tooLong != chunked[i].tooLong)
            fail("a line depends on the chunking");
        if (whole[i].text.size() > standin::maxLineLength)
            fail("a line longer than the limit came through");
        // Every line is parsed, cut-short ones included, and an error must carry a reason.
        const standin::ParseResult r = standin::parseCommand(whole[i].text);
        if (r.status == standin::ParseResult::Status::Error && r.error.empty())
            fail("an error without a reason");
        if (r.status == standin::ParseResult::Status::Ok) {
            if (r.command.text.size() > standin::maxCommandText)
                fail("a command text longer than a packet was accepted");
            if ((r.command.verb == standin::Verb::Wait || r.command.verb == standin::Verb::Sleep) &&
                r.command.ms > standin::maxWaitMs)
                fail("a wait longer than the limit was accepted");
        }
    }
    // Quoting is tried on at most 600 bytes, which keeps each run short.
    checkQuoting(input.substr(0, 600));
    return 0;
}
