// Collects what the process writes to the debugger output while it lives, one
// entry per OutputDebugStringA call, and keeps it off standard error.
#pragma once

#include <string>
#include <vector>

#include <w32layer.h>

class DebugCapture {
public:
    DebugCapture() { w32SetDebugSink(&DebugCapture::collect, this, 1); }
    ~DebugCapture() { w32SetDebugSink(nullptr, nullptr, 0); }
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

    const std::vector<std::string> &texts() const { return captured; }
    void clear() { captured.clear(); }

private:
    static void collect(const char *text, void *context)
    {
        static_cast<DebugCapture *>(context)->captured.emplace_back(text);
    }

    std::vector<std::string> captured;
};
