#include "za_test/pump.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace za_test {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

bool serveOne()
{
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        return false;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    return true;
}

int servePending()
{
    // A procedure that posts to itself on every call would keep the queue
    // full forever: what is left after this many waits for the next call.
    constexpr int cap = 100000;
    int count = 0;
    while (count < cap && serveOne())
        ++count;
    return count;
}

bool pumpUntil(const std::function<bool()> &done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (serveOne()) {
            if (done())
                return true;
            if (Clock::now() >= deadline)
                return false;
        }
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        // Short slices: a condition may turn true without any message.
        waitForMessages(std::min(10, msLeft(deadline) + 1));
    }
}

bool pumpWhileRunning(const std::function<void()> &work, int timeoutMs)
{
    std::atomic<bool> done{false};
    std::thread other([&] {
        work();
        done = true;
    });
    const bool inTime = pumpUntil([&] { return done.load(); }, timeoutMs);
    other.join();
    return inTime;
}

bool pollUntil(const std::function<bool()> &done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace za_test
