// One-line diagnostics of the layer on the debugger output.
#pragma once

#include <string>

namespace w32u {

// Writes "w32layer: <text>\n" to the debugger output.
void diag(const std::string &text);

// printf-style convenience.
void diagf(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace w32u
