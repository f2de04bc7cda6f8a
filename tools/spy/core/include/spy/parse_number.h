// Numbers as a person types them on the command line: decimal, 0x hex or 0
// octal, the whole text, no sign.
#pragma once

#include <cstdint>
#include <string>

namespace spy {

// False for an empty text, a sign, trailing characters or a value above max.
bool parseNumber(const std::string &text, uint64_t max, uint64_t &out);

} // namespace spy
