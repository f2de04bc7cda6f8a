/*
 * Converts text to and from a double-quoted form that uses backslash escapes. quoteText always
 * produces a complete quoted string: the five common special characters get short escapes, and
 * every other byte outside 0x20..0x7e becomes \x and two lowercase hex digits. unquoteText reads
 * one quoted string from the start of its input, accepts those same escapes with hex digits in
 * either case, and reports how far it read. Feeding quoteText output to unquoteText gives back the
 * original bytes.
 */
#include "standin/text_quote.h"

namespace standin {

namespace {

// Gives 0 to 15 for a hex digit in either case, and -1 for anything else.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string quoteText(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The reserve covers the two quotes only; escapes may grow the string further.
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // For byte 0xC3, c >> 4 is 12, giving 'c', and c & 0xf is 3, giving '3', so the output
            // is \xc3.
            if (c >= 0x20 && c < 0x7f) {
                out += ch;
            } else {
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 0xf];
            }
        }
    }
    out += '"';
    return out;
}

// On success, consumed counts the bytes through the closing quote, so the caller can carry on
// parsing right after it; anything after that quote is not read. On failure, error is set, out
// keeps what was decoded so far, and consumed is left untouched.
bool unquoteText(std::string_view in, std::string &out, size_t &consumed, std::string &error)
{
    out.clear();
    if (in.empty() || in[0] != '"') {
        error = "a quoted text must begin with '\"'";
        return false;
    }
    size_t i = 1;
    while (i < in.size()) {
        const char c = in[i];
        if (c == '"') {
            consumed = i + 1;
            return true;
        }
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        // A backslash as the last byte leaves the loop and is reported as a missing closing quote.
        if (i + 1 >= in.size())
            break;
        const char e = in[i + 1];
        switch (e) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            // For \x41, hi is 4 and lo is 1, giving 65 ('A'), and i then moves past all four
            // bytes. A digit cut off by the end of the input reads as -1 and fails.
            const int hi = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
            const int lo = i + 3 < in.size() ? hexValue(in[i + 3]) : -1;
            if (hi < 0 || lo < 0) {
                error = "\\x needs two hexadecimal digits";
                return false;
            }
            out += static_cast<char>(hi * 16 + lo);
            i += 4;
            continue;
        }
        default:
            error = std::string("unknown escape \\") + e;
            return false;
        }
        i += 2;
    }
    error = "the quoted text has no closing '\"'";
    return false;
}

} // namespace standin
