/*
 * Decides once per process whether W32_TRACE is on, and formats each traced message as one
 * debugger-output line stamped with local wall-clock time to the microsecond.
 */
#include "trace.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace w32u {

bool traceEnabled()
{
    // Read once: the check sits on every cross-process message.
    static const bool on = [] {
        const char *v = getenv("W32_TRACE");
        // Unset, empty or exactly "0" means off; any other value, even "false", turns tracing on.
        return v && *v && strcmp(v, "0") != 0;
    }();
    return on;
}

void traceMessage(const char *kind, int senderPid, uint32_t target, int targetPid, UINT msg,
                  WPARAM wParam, LPARAM lParam, LRESULT result, const char *outcome)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char line[256];
    // A line longer than 255 bytes is cut. wParam, lParam and result print as unsigned 64-bit hex,
    // whatever their width.
    snprintf(line, sizeof line,
             "w32trace %02d:%02d:%02d.%06ld %s from=%d to=%08x pid=%d msg=0x%04x wParam=0x%llx "
             "lParam=0x%llx result=0x%llx %s\n",
             local.tm_hour, local.tm_min, local.tm_sec, ts.tv_nsec / 1000, kind, senderPid, target,
             targetPid, msg, static_cast<unsigned long long>(wParam),
             static_cast<unsigned long long>(lParam), static_cast<unsigned long long>(result),
             outcome);
    OutputDebugStringA(line);
}

} // namespace w32u
