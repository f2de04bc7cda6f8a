/*
 * Writes prefixed diagnostic lines to the debug output, reads the monotonic clock in milliseconds,
 * and parses millisecond settings from the environment with a checked fallback.
 */
#include "diag.h"

#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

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
    // Text beyond 511 bytes is cut off; the buffer stays terminated.
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    diag(buf);
}

long long nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long envMs(const char *name, long fallback, long max)
{
    const char *v = getenv(name);
    if (v == nullptr || *v == '\0')
        return fallback;
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    // "250ms" leaves end at 'm', so it falls back, as do negatives and values above max.
    if (end == nullptr || *end != '\0' || n < 0 || n > max) {
        diagf("%s=\"%.40s\" is not a number of milliseconds from 0 to %ld; using %ld", name, v, max,
              fallback);
        return fallback;
    }
    return n;
}

} // namespace w32u
