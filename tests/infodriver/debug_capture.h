// Captures this process's debugger output into a timeline for as long as it
// lives, instead of letting it reach the configured output.
#pragma once

#include "timeline.h"

namespace itest {

class DebugCapture {
public:
    explicit DebugCapture(Timeline &timeline);
    ~DebugCapture();
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

private:
    static void sink(const char *text, void *context);
};

} // namespace itest
