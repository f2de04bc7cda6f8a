#include "fork_reset.h"

#include <pthread.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace w32u {

namespace {

struct Hooks {
    ForkChildReset prepare;
    ForkChildReset parent;
    ForkChildReset child;
};

constexpr int kMaxHooks = 32;
// Filled once each, by namespace-scope initializers; a slot is published by
// the release store of `ready` after its functions are written.
Hooks g_hooks[kMaxHooks];
std::atomic<bool> g_ready[kMaxHooks];
std::atomic<int> g_count{0};

// Lock descriptors: -1 is a free slot. Atomic slots rather than a mutex, so
// that the table itself holds nothing a fork could catch half taken.
constexpr int kMaxLocks = 256;
std::atomic<int> g_lockFds[kMaxLocks];

int hookCount()
{
    int n = g_count.load(std::memory_order_acquire);
    return n < kMaxHooks ? n : kMaxHooks;
}

void runPrepare()
{
    for (int i = hookCount() - 1; i >= 0; --i)
        if (g_ready[i].load(std::memory_order_acquire) && g_hooks[i].prepare)
            g_hooks[i].prepare();
}

void runParent()
{
    for (int i = 0, n = hookCount(); i < n; ++i)
        if (g_ready[i].load(std::memory_order_acquire) && g_hooks[i].parent)
            g_hooks[i].parent();
}

void runChild()
{
    // First the copies of locks other processes may be waiting for.
    for (std::atomic<int> &slot : g_lockFds) {
        int fd = slot.exchange(-1, std::memory_order_relaxed);
        if (fd >= 0)
            close(fd);
    }
    for (int i = 0, n = hookCount(); i < n; ++i)
        if (g_ready[i].load(std::memory_order_acquire) && g_hooks[i].child)
            g_hooks[i].child();
}

bool installHandlers()
{
    for (std::atomic<int> &slot : g_lockFds)
        slot.store(-1, std::memory_order_relaxed);
    return pthread_atfork(runPrepare, runParent, runChild) == 0;
}

bool ensureInstalled()
{
    static const bool installed = installHandlers();
    return installed;
}

} // namespace

bool onFork(ForkChildReset prepare, ForkChildReset parent, ForkChildReset child)
{
    if (!ensureInstalled())
        return false;
    int slot = g_count.fetch_add(1);
    if (slot >= kMaxHooks)
        return false;
    g_hooks[slot] = Hooks{prepare, parent, child};
    g_ready[slot].store(true, std::memory_order_release);
    return true;
}

bool onForkChild(ForkChildReset reset)
{
    return onFork(nullptr, nullptr, reset);
}

void ForkSafeLock::hold(int fd)
{
    release();
    ensureInstalled();
    fd_ = fd;
    if (fd < 0)
        return;
    for (int round = 0; round < 1000; ++round) {
        for (int i = 0; i < kMaxLocks; ++i) {
            int expected = -1;
            if (g_lockFds[i].compare_exchange_strong(expected, fd, std::memory_order_relaxed)) {
                slot_ = i;
                return;
            }
        }
        timespec tick{0, 1000 * 1000};
        nanosleep(&tick, nullptr);
    }
}

void ForkSafeLock::release()
{
    if (fd_ >= 0)
        flock(fd_, LOCK_UN);
    if (slot_ >= 0)
        g_lockFds[slot_].store(-1, std::memory_order_relaxed);
    slot_ = -1;
    fd_ = -1;
}

} // namespace w32u
