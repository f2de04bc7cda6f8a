// Reading other processes' status pages: hung receivers and full queues.
// A sender judges from the page alone, without asking the peer, so that a
// stopped or stuck peer cannot hold it up.
#include "peer_status.h"

#include "clock.h"
#include "env.h"
#include "membership.h"
#include "process_pages.h"
#include "transport.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace w32u {

namespace {

// The status of a live-looking process of the station, or null. The lock
// file is looked at on every call, so that a new process with the same pid
// is never judged by the old one's page.
const ProcessStatus *peerStatus(int pid, PeerPage **peer = nullptr)
{
    PeerView view;
    if (!peerView(activeStation(), pid, 0, 0, view))
        return nullptr;
    if (peer)
        *peer = view.peer;
    return &view.own->status;
}

// Stopped by a signal or a debugger: /proc/<pid>/stat shows 'T' or 't'.
bool processStopped(int pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[512];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    // The command name may hold ')' itself: the state follows the last one.
    const char *paren = strrchr(text, ')');
    return paren && paren[1] == ' ' && (paren[2] == 'T' || paren[2] == 't');
}

// Records that a message has waited since `since`, unless an earlier one
// still waits.
void markWaiting(PeerPage &p, long long since, long long retrieved)
{
    int64_t cur = p.waitingSinceMs;
    while (!(cur > retrieved && cur <= since))
        if (p.waitingSinceMs.compare_exchange_weak(cur, since))
            return;
}

} // namespace

bool peerHung(int pid, long long pendingSinceMs)
{
    PeerPage *peer = nullptr;
    const ProcessStatus *s = peerStatus(pid, &peer);
    if (!s)
        return false;
    long long threshold = envMs("W32_HUNG_TIMEOUT_MS", 5000, 600000);
    long long now = nowMs();
    uint32_t busy = s->busy, waiting = s->waiting;
    // A procedure that has neither returned nor waited for that long.
    if (busy > waiting && now - s->lastActivityMs > threshold)
        return true;
    long long retrieved = s->lastRetrievedMs;
    long long since = pendingSinceMs;
    long long earlier = peer->waitingSinceMs;
    if (earlier > retrieved && (since <= 0 || earlier < since))
        since = earlier; // another message has waited longer
    // Ours still waits: not taken as far as the page knows, or read in with
    // others and not served yet (it would be running, and count as busy, if
    // it were). Either way it waits from just after the last retrieval at
    // the latest, which is what later looks at the page (IsHungAppWindow)
    // must see too.
    if (pendingSinceMs > 0)
        markWaiting(*peer, std::max(pendingSinceMs, retrieved + 1), retrieved);
    if (since <= 0 || now - std::max(since, retrieved) <= threshold)
        return false;
    // Blocked in the layer (its own send, its message loop) is not hung,
    // unless the process is stopped there.
    bool inLayerWait = waiting > 0 && waiting >= busy;
    return !inLayerWait || processStopped(pid);
}

bool peerServesLater(int pid)
{
    const ProcessStatus *s = peerStatus(pid);
    if (!s)
        return false;
    uint32_t busy = s->busy, waiting = s->waiting;
    return busy > waiting && !processStopped(pid);
}

} // namespace w32u
