#include "fork_reset.h"

#include <pthread.h>

#include <atomic>

namespace w32u {

namespace {

constexpr int kMaxResets = 16;
std::atomic<ForkChildReset> g_resets[kMaxResets];
std::atomic<int> g_count{0};

void runResets()
{
    int n = g_count.load(std::memory_order_acquire);
    for (int i = 0; i < n && i < kMaxResets; ++i)
        if (ForkChildReset reset = g_resets[i].load(std::memory_order_relaxed))
            reset();
}

} // namespace

void onForkChild(ForkChildReset reset)
{
    static const bool hooked = pthread_atfork(nullptr, nullptr, runResets) == 0;
    (void)hooked;
    int slot = g_count.fetch_add(1);
    if (slot < kMaxResets)
        g_resets[slot].store(reset, std::memory_order_release);
}

} // namespace w32u
