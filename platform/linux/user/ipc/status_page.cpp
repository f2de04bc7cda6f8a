// Writing this process's status page. Only the receiving thread writes it
// (the posted depth under the core's lock); readers go through atomics.
#include "status_page.h"

#include "clock.h"
#include "fork_reset.h"
#include "transport.h"

#include <mutex>

namespace w32u {

namespace {

// The posted depth is written by any thread that changes the published
// queue; this lock keeps it off a page being detached. It is taken last,
// after the core's lock.
std::mutex g_pageMu;
ProcessStatus *g_page = nullptr;
ProcessStatus g_privateStatus; // stands in while not listening
std::atomic<const ThreadQueue *> g_published{nullptr};

// A forked child writes nothing to its parent's page (identity unmaps it).
void forgetParentInChild()
{
    reviveMutex(g_pageMu);
    g_page = nullptr;
    g_published = nullptr;
    new (&g_privateStatus) ProcessStatus();
}

const bool g_forkHook = (onForkChild(forgetParentInChild), true);

ProcessStatus &status()
{
    return g_page ? *g_page : g_privateStatus;
}

} // namespace

void attachStatusPage(ProcessStatus *page)
{
    std::lock_guard<std::mutex> lock(g_pageMu);
    g_page = page;
}

void setPublishedQueue(const ThreadQueue *q)
{
    std::lock_guard<std::mutex> lock(g_pageMu);
    g_published = q;
}

void noteProcedureEnter()
{
    status().busy++;
    status().lastActivityMs = nowMs();
}

void noteProcedureLeave()
{
    status().busy--;
    status().lastActivityMs = nowMs();
}

void noteWaitEnter()
{
    status().waiting++;
    status().lastActivityMs = nowMs();
}

void noteWaitLeave()
{
    status().waiting--;
    status().lastActivityMs = nowMs();
}

void noteActivity()
{
    long long now = nowMs();
    status().lastActivityMs = now;
    status().lastRetrievedMs = now;
}

void noteQueueRetrieved(const ThreadQueue &q)
{
    if (g_published == &q)
        noteActivity();
}

void notePostedDepthLocked(const ThreadQueue &q, size_t depth)
{
    if (g_published != &q)
        return; // most queues: no lock taken
    std::lock_guard<std::mutex> lock(g_pageMu);
    if (g_published == &q)
        status().postedDepth = static_cast<uint32_t>(depth);
}

} // namespace w32u
