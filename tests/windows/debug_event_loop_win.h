// Runs a program as a debuggee and collects what it writes with
// OutputDebugStringA, as a debugger receives it: byte for byte, one entry
// per call, for the whole process (its DLLs included).
#pragma once

#include <string>
#include <vector>

namespace windows_test {

struct DebugRun {
    bool started = false;
    bool finished = false; // false: killed after the time-out
    unsigned long exitCode = 0;
    std::vector<std::string> texts;
};

DebugRun runUnderDebugger(const std::string &commandLine, unsigned long timeoutMs);

} // namespace windows_test
