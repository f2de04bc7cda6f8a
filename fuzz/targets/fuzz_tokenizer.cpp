// The field tokenizer on arbitrary text with an arbitrary quote character.
// Input: first byte the quote character, the rest the text (up to its first
// NUL, as a C string would be). Besides memory faults, the result is compared
// with a plain restatement of the splitting rules, so a wrong split is
// caught too.
#include "decodeVORNString.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The rules, written for clarity rather than speed: separators and quotes
// end a field; a field starts at the first byte after an ended one; an empty
// quoted stretch is one empty field; at most 32 fields.
std::vector<std::string> referenceSplit(const std::string &text, char quote)
{
    std::vector<std::string> result;
    if (text.empty())
        return result;
    std::vector<bool> ended(text.size() + 1, false);
    ended[text.size()] = true;
    std::vector<size_t> starts{0};
    bool inQuote = false;
    bool full = false;
    for (size_t i = 0; i < text.size() && !full; ++i) {
        const char c = text[i];
        const bool afterEnd = i > 0 && ended[i - 1];
        bool opens = false;
        if (!inQuote && c == quote) {
            ended[i] = true;
            inQuote = true;
        } else if (!inQuote && c == ' ') {
            ended[i] = true;
        } else if (inQuote && c == quote) {
            ended[i] = true;
            inQuote = false;
            opens = afterEnd;
        } else {
            opens = afterEnd;
        }
        if (opens) {
            if (starts.size() == 32)
                full = true;
            else
                starts.push_back(i);
        }
    }
    for (size_t s : starts) {
        size_t e = s;
        while (!ended[e])
            ++e;
        result.push_back(text.substr(s, e - s));
    }
    return result;
}

[[noreturn]] void fail(const char *what, const std::string &text, char quote)
{
    std::fprintf(stderr, "tokenizer: %s (quote 0x%02x, %zu bytes)\n", what,
                 static_cast<unsigned char>(quote), text.size());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const char quote = static_cast<char>(data[0]);
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const std::string text(bytes, strnlen(bytes, size - 1));

    // The caller's text is read through a private exact-size buffer, and is
    // released before the fields are read: they must live in the copy.
    char *caller = new char[text.size() + 1];
    std::memcpy(caller, text.c_str(), text.size() + 1);
    decodeVORNString split(caller, quote);
    if (std::memcmp(caller, text.c_str(), text.size() + 1) != 0)
        fail("caller's text changed", text, quote);
    std::memset(caller, 'X', text.size());
    delete[] caller;

    const std::vector<std::string> expected = referenceSplit(text, quote);
    if (split.fieldCount < 0 || split.fieldCount > decodeVORNString::maxFields)
        fail("fieldCount out of range", text, quote);
    if (static_cast<size_t>(split.fieldCount) != expected.size())
        fail("wrong number of fields", text, quote);
    for (int i = 0; i < decodeVORNString::maxFields; ++i) {
        if (!split.fields[i])
            fail("null field", text, quote);
        const std::string field(split.fields[i]);
        if (i >= split.fieldCount && !field.empty())
            fail("field beyond fieldCount not empty", text, quote);
        if (i < split.fieldCount && field != expected[i])
            fail("field differs from the rules", text, quote);
    }
    return 0;
}
