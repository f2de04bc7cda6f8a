/*
 * Prefixes each diagnostic with "w32layer: ", ends it with a newline and hands it to
 * OutputDebugStringA.
 */
#include "diag.h"

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>

namespace w32u {

void diag(const std::string &text)
{
    std::string line = "w32layer: " + text + "\n";
    OutputDebugStringA(line.c_str());
}

void diagf(const char *format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    // A longer message is cut to 511 bytes.
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    diag(buf);
}

} // namespace w32u
