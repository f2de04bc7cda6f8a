// Waiting in tests, always with a deadline.
//
//   ASSERT_TRUE(za_test::pumpUntil([&] { return recorder.calls.size() >= 2; }, 10000));
//   za_test::pumpUntil([] { return false; }, 200); // serve messages for a while
//   ASSERT_TRUE(za_test::pollUntil([&] { return fileExists(marker); }, 5000));
//
// pumpUntil serves the calling thread's messages (sent ones included) while
// it waits, as a message loop would; pollUntil only checks, for threads that
// own no windows or must not run their procedures now.
#pragma once

#include <functional>

namespace za_test {

// Takes one message of the calling thread, serving the sent messages that
// wait before it, and dispatches it; false when none was waiting.
bool serveOne();
// Dispatches everything waiting for the calling thread, sent messages
// included, without blocking; returns how many messages were taken.
int servePending();

// Blocks until a message may be waiting for the calling thread, or timeoutMs
// passes (one OS call each: our layer's descriptor, or the message queue).
void waitForMessages(int timeoutMs);

// Serves messages until done() holds or timeoutMs passes; returns done().
// done() is checked after every message, so a condition that one message
// makes true ends the wait before the next is taken.
bool pumpUntil(const std::function<bool()> &done, int timeoutMs = 10000);

// Runs work on a thread of its own while this thread serves what it sends
// here; stops serving after timeoutMs, then waits for the thread. True when
// work ended in time.
bool pumpWhileRunning(const std::function<void()> &work, int timeoutMs = 20000);

// Checks done() every millisecond until it holds or timeoutMs passes;
// returns done().
bool pollUntil(const std::function<bool()> &done, int timeoutMs = 10000);

} // namespace za_test
