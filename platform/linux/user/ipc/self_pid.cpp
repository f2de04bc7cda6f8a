#include "self_pid.h"

#include "fork_reset.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace w32u {

namespace {

// 0 until first asked, and again in a forked child until it asks.
std::atomic<int> g_selfPid{0};
std::atomic<unsigned long long> g_selfStart{0};

void forgetPidInChild()
{
    g_selfPid.store(0, std::memory_order_relaxed);
    g_selfStart.store(0, std::memory_order_relaxed);
}

// Registered while the library loads, before any pid can be cached. Until
// then (an initializer of another file asking early) the pid is not kept,
// so that no fork can come between a cached value and its reset.
const bool g_forkHook = onForkChild(forgetPidInChild);

} // namespace

int selfPid()
{
    int pid = g_selfPid.load(std::memory_order_relaxed);
    if (pid == 0 || !g_forkHook) {
        pid = getpid();
        if (g_forkHook)
            g_selfPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

unsigned long long processStartTime(int pid)
{
    if (pid <= 0)
        return 0;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // The command name is at most 64 bytes here; field 22 comes well within.
    char text[1024];
    ssize_t n;
    do
        n = read(fd, text, sizeof text - 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    // The command name may hold ')' and spaces: fields are counted after
    // the last ')', which ends it (field 2); the state is field 3.
    const char *p = strrchr(text, ')');
    if (!p)
        return 0;
    ++p;
    for (int field = 2; field < 22; ++field) {
        p = strchr(p, ' ');
        if (!p)
            return 0;
        ++p;
    }
    char *end = nullptr;
    unsigned long long start = strtoull(p, &end, 10);
    return end != p && (*end == ' ' || *end == '\0') ? start : 0;
}

unsigned long long selfStartTime()
{
    unsigned long long start = g_selfStart.load(std::memory_order_relaxed);
    if (start == 0 || !g_forkHook) {
        start = processStartTime(getpid());
        if (g_forkHook)
            g_selfStart.store(start, std::memory_order_relaxed);
    }
    return start;
}

} // namespace w32u
