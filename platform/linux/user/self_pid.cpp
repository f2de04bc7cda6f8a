#include "self_pid.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace w32u {

namespace {

// 0 until first asked, and again in a forked child until it asks.
std::atomic<int> g_selfPid{0};

void forgetPidInChild()
{
    g_selfPid.store(0, std::memory_order_relaxed);
}

} // namespace

int selfPid()
{
    // Registered before any pid is cached, so that no fork can come between.
    static const bool hooked = pthread_atfork(nullptr, nullptr, forgetPidInChild) == 0;
    int pid = g_selfPid.load(std::memory_order_relaxed);
    if (pid == 0 || !hooked) {
        pid = getpid();
        if (hooked)
            g_selfPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

} // namespace w32u
