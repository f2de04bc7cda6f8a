// wsprintfA on top of vsnprintf, bounded to the 1024 bytes Windows allows.
#include "no_throw.h"

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

constexpr size_t kMaxOutput = 1024; // bytes, with the terminating NUL

// Windows' "long" is 32 bits, so callers pass DWORDs with %lu/%lx; on LP64
// Linux vsnprintf would read a 64-bit argument there. Turn the format into
// the C library's spelling: "l" and "I32" before an integer conversion are
// dropped, "I64" becomes "ll", a bare "I" (pointer width) becomes "z", and
// "h" before s/c (a narrow text either way) goes. glibc would take "I" as
// its own flag (locale digits) and the "32" after it as a width.
// %p is the pointer's bits in upper-case hex, padded to its width, without
// "0x", as Windows prints it.
std::string toCFormat(const char *format)
{
    std::string out;
    out.reserve(strlen(format) + 8);
    for (const char *p = format; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        out += *p++;
        const char *flagsStart = p;
        while (*p && strchr("-+ #0123456789.*", *p))
            out += *p++;
        bool bare = p == flagsStart;
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            out += "ll";
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            p += 3;
        } else if (p[0] == 'I' && p[1] && strchr("diuoxX", p[1])) {
            out += "z";
            ++p;
        } else if ((p[0] == 'l' && p[1] && strchr("diuxX", p[1])) ||
                   (p[0] == 'h' && p[1] && strchr("sc", p[1]))) {
            ++p;
        }
        if (*p == 'p') {
            if (bare)
                out += "0" + std::to_string(2 * sizeof(void *));
            out += "zX";
            ++p;
            continue;
        }
        if (*p)
            out += *p++;
    }
    return out;
}

} // namespace

W32API int WINAPIV wsprintfA(LPSTR buffer, LPCSTR format, ...)
{
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!format) {
        buffer[0] = '\0';
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string cFormat;
    bool converted = w32u::withoutExceptions(false, [&] {
        cFormat = toCFormat(format);
        return true;
    });
    if (!converted) {
        buffer[0] = '\0';
        return 0;
    }
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int needed = vsnprintf(buffer, kMaxOutput, cFormat.c_str(), args);
#pragma GCC diagnostic pop
    va_end(args);
    if (needed < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return needed < static_cast<int>(kMaxOutput) ? needed : static_cast<int>(kMaxOutput - 1);
}
