/*
 * Stores each debugger-output text passed to record() as one entry under a mutex, so the platform
 * hook may record from any thread while tests read or clear the entries; the hook is installed by
 * the constructor and removed by the destructor.
 */
#include "za_test/debug_capture.h"

#include <utility>

namespace za_test {

DebugCapture::DebugCapture(bool exclusive, Listener onText) : onText_(std::move(onText))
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
    std::string call(text, length);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
    }
    // The listener runs after the lock is released, so it may call text() or calls() without
    // deadlocking on mutex_.
    if (onText_)
        onText_(call);
}

} // namespace za_test
