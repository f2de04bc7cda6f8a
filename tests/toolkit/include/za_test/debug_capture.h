// Byte-exact capture of this process's OutputDebugStringA texts, for tests
// that check diagnostics and must hold on Linux and on Windows alike.
// On Linux it rides on our layer's debug sink; on Windows it sees the
// debugger-output exception before the system does (an attached debugger
// still comes first and takes the texts). Only one capture may be active at
// a time; it catches calls from every thread of the process.
//
//   za_test::DebugCapture capture;
//   OutputDebugStringA("kxInfodriver: Slot 0 out of range\n");
//   EXPECT_EQ(capture.text(), "kxInfodriver: Slot 0 out of range\n");
//
//   // Each text also handed on as it comes, e.g. into a test's timeline:
//   za_test::DebugCapture capture(true, [&](const std::string &text) { timeline.add(text); });
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace za_test {

class DebugCapture {
public:
    // exclusive: the texts go only to the capture, not to the normal debugger
    // output (standard error, a debugger, a DBWIN listener).
    // onText: runs for each text as it is captured, on the thread that wrote
    // it, outside the capture's lock.
    using Listener = std::function<void(const std::string &text)>;
    explicit DebugCapture(bool exclusive = true, Listener onText = {});
    ~DebugCapture();
    DebugCapture(const DebugCapture &) = delete;
    DebugCapture &operator=(const DebugCapture &) = delete;

    // Everything captured so far, concatenated.
    std::string text() const;
    // One entry per OutputDebugStringA call, in order.
    std::vector<std::string> calls() const;
    void clear();

    // Called by the per-OS hook for each text.
    void record(const char *text, size_t length);

private:
    Listener onText_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

namespace detail {
// Per-OS: start and stop delivering texts to capture->record().
void installDebugHook(DebugCapture *capture, bool exclusive);
void removeDebugHook();
} // namespace detail

} // namespace za_test
