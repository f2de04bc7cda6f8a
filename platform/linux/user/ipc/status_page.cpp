// Writing this process's status. Only the receiving thread writes it;
// readers go through atomics.
#include "status_page.h"

#include "clock.h"
#include "fork_reset.h"
#include "transport.h"

#include <mutex>

namespace w32u {

namespace {

// Keeps the notes off a page being detached.
std::mutex g_pageMu;
ProcessStatus *g_page = nullptr;
ProcessStatus g_privateStatus; // stands in while not listening
std::atomic<const ThreadQueue *> g_published{nullptr};

// A forked child writes nothing to its parent's page (membership unmaps it).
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

} // namespace w32u
