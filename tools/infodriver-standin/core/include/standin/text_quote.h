// Texts on the console and in the table dump. A text is 8-bit bytes without
// any encoding; printing it raw would let control bytes garble the output and
// make a dump ambiguous, so texts are shown quoted with C-style escapes, and
// the console reads the same form back.
#pragma once

#include <string>
#include <string_view>

namespace standin {

// "blue" -> "\"blue\""; printable ASCII stays, '"' and '\\' and every other
// byte are escaped (\n, \r, \t, else \xHH with two lower-case digits).
std::string quoteText(std::string_view text);

// Reads one quoted text from the start of `in` (which must begin with '"').
// On success stores the text, sets `consumed` to the characters read
// (quotes included) and returns true; otherwise sets `error` and returns false.
bool unquoteText(std::string_view in, std::string &out, size_t &consumed, std::string &error);

} // namespace standin
