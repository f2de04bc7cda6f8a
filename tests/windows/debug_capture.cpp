/*
 * Collects the texts handed to the debugger output for a test. The constructor installs the hook,
 * passing on the exclusive flag, and the destructor removes it. In between, each hooked call
 * reaches record and appends one entry under the mutex; text, calls and clear take the same mutex.
 */
#include "debug_capture.h"

namespace za_test {

DebugCapture::DebugCapture(bool exclusive)
{
    detail::installDebugHook(this, exclusive);
}

DebugCapture::~DebugCapture()
{
    detail::removeDebugHook();
}

std::string DebugCapture::text() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string &call : calls_)
        all += call;
    return all;
}

std::vector<std::string> DebugCapture::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void DebugCapture::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

void DebugCapture::record(const char *text, size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.emplace_back(text, length);
}

} // namespace za_test
