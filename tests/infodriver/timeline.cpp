#include "timeline.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include <poll.h>
#include <w32layer.h>

#include "standin/message_names.h"

namespace itest {

std::string messageName(UINT msg) { return standin::messageName(msg); }

std::string hex(unsigned long long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", value);
    return text;
}

WPARAM low16(HWND window) { return reinterpret_cast<uintptr_t>(window) & 0xFFFF; }

bool dispatchOne()
{
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        return false;
    DispatchMessageA(&msg);
    return true;
}

int dispatchAll()
{
    int count = 0;
    while (dispatchOne())
        ++count;
    return count;
}

void dispatchWhileOnAnotherThread(const std::function<void()> &work)
{
    std::atomic<bool> done{false};
    std::thread other([&] {
        work();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        pollfd ready = {w32EventFd(), POLLIN, 0};
        poll(&ready, 1, 20);
        w32DispatchPending();
    }
    other.join();
}

} // namespace itest
