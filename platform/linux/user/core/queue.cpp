// Per-thread message queues and the eventfds that make them visible to
// poll/epoll with level semantics.
#include "clock.h"
#include "env.h"
#include "fork_reset.h"
#include "internal.h"
#include "transport.h"

#include <algorithm>
#include <unordered_set>

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace w32u {

namespace {

void addToEpoll(int ep, int fd)
{
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
}

// Raises or lowers an eventfd so that it is readable exactly while `want`.
void setLevel(int fd, bool want, bool &signaled)
{
    if (want == signaled)
        return;
    uint64_t v = 1;
    if (want) {
        while (write(fd, &v, sizeof v) < 0 && errno == EINTR) {
        }
    } else {
        while (read(fd, &v, sizeof v) < 0 && errno == EINTR) {
        }
    }
    signaled = want;
}

// A live thread that owns a window, to take up the receiving role should
// the ending thread have it; none when no window is left.
ReceivingQueue heirOfReceiving()
{
    std::lock_guard<std::mutex> lock(layer().mu);
    for (auto &e : layer().windows)
        if (!e.second->owner->gone)
            return ReceivingQueue{e.second->owner, waitSetOf(*e.second->owner)};
    return ReceivingQueue{};
}

// Marks the thread's queue as ended when the thread exits, and releases
// every sender still waiting on it so that none waits forever.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder()
    {
        if (!queue)
            return;
        std::deque<std::shared_ptr<CrossThreadSend>> orphans;
        std::vector<uint32_t> ended;
        {
            std::lock_guard<std::mutex> lock(layer().mu);
            queue->gone = true;
            // The thread's windows end with it, as on Windows (without
            // messages: the thread is past running procedures).
            auto &windows = layer().windows;
            for (auto it = windows.begin(); it != windows.end();) {
                if (it->second->owner == queue) {
                    it->second->cls->windows--;
                    ended.push_back(it->second->handle);
                    it = windows.erase(it);
                } else {
                    ++it;
                }
            }
            noteWindowsHereLocked(!windows.empty());
            // Windows of other threads that named one of them as parent or
            // owner lose it, rather than name a handle that may come back.
            if (!ended.empty()) {
                std::unordered_set<uint32_t> gone(ended.begin(), ended.end());
                for (auto &e : windows) {
                    Window &w = *e.second;
                    for (uint32_t *link : {&w.parent, &w.ownerWindow})
                        if (*link && gone.count(*link))
                            *link = 0;
                }
            }
            queue->posted.clear();
            orphans.swap(queue->incoming);
            for (auto &item : orphans) {
                item->done = true;
                item->sender->replyReady = true;
                item->sender->updateWakeLocked();
                item->doneCv.notify_all();
            }
            queue->updateWakeLocked();
        }
        for (uint32_t h : ended)
            unpublishWindow(h);
        // The windows of other threads go on answering other processes.
        threadQueueEnding(queue, heirOfReceiving());
    }
};

thread_local QueueHolder t_holder;

Layer *&layerSlot()
{
    // Never destroyed: windows may still be touched by atexit handlers and
    // by threads that outlive static destruction.
    static Layer *instance = new Layer;
    return instance;
}

// A forked child starts with no window, class or queue of its parent's:
// its thread's queue descriptors (copies of the parent's eventfds and epoll
// instances) are closed, and the parent's objects are left behind, not
// destroyed, since another thread of the parent may have been changing them.
void forgetParentInChild()
{
    if (ThreadQueue *q = t_holder.queue.get()) {
        for (int *fd : {&q->loopEp, &q->sendEp, &q->postFd, &q->sendFd, &q->newPostFd}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
        q->gone = true;
    }
    new (&t_holder) QueueHolder();
    layerSlot() = new Layer;
}

const bool g_forkHook = (onForkChild(forgetParentInChild), true);

} // namespace

ThreadQueue::ThreadQueue()
{
    lastRetrievedMs = nowMs();
    postFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sendFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    newPostFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sendEp = epoll_create1(EPOLL_CLOEXEC);
    loopEp = epoll_create1(EPOLL_CLOEXEC);
    addToEpoll(sendEp, sendFd);
    addToEpoll(loopEp, sendEp);
    addToEpoll(loopEp, postFd);
}

ThreadQueue::~ThreadQueue()
{
    for (int fd : {loopEp, sendEp, postFd, sendFd, newPostFd})
        if (fd >= 0)
            close(fd);
}

void ThreadQueue::updateWakeLocked()
{
    setLevel(postFd, !posted.empty(), postSignaled);
    setLevel(sendFd, !incoming.empty() || replyReady, sendSignaled);
    // Every change of the posted queue ends here, so the quota's counts
    // follow it.
    notePostedLocked(*this, posted.size(), postedPushed);
}

Layer &layer()
{
    return *layerSlot();
}

const std::shared_ptr<ThreadQueue> &currentQueue()
{
    if (!t_holder.queue)
        t_holder.queue = std::make_shared<ThreadQueue>();
    return t_holder.queue;
}

std::shared_ptr<Window> findLocalLocked(uint32_t handle)
{
    if (handle == 0)
        return nullptr;
    auto it = layer().windows.find(handle & kLow);
    if (it == layer().windows.end())
        return nullptr;
    if (!isShortHandle(handle) && it->second->handle != handle)
        return nullptr;
    return it->second;
}

std::shared_ptr<Window> findLocal(uint32_t handle)
{
    std::lock_guard<std::mutex> lock(layer().mu);
    return findLocalLocked(handle);
}

bool postLocked(ThreadQueue &q, uint32_t hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!admitPostLocked(q, q.posted.size()))
        return false;
    q.posted.push_back(PostedMessage{hwnd, msg, wParam, lParam, tickCount()});
    ++q.postedPushed;
    q.updateWakeLocked();
    uint64_t one = 1;
    while (write(q.newPostFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    return true;
}

void noteRetrieved(ThreadQueue &q)
{
    q.lastRetrievedMs = nowMs();
    noteQueueRetrieved(q);
}

bool queueHungLocked(const ThreadQueue &q)
{
    // The oldest message that waits for the thread, posted or sent.
    long long since = 0;
    if (!q.posted.empty()) {
        // MSG.time is the tick count cut to 32 bits; rebuild the full time.
        long long now = nowMs();
        since = now - static_cast<DWORD>(static_cast<DWORD>(now) - q.posted.front().time);
    }
    if (!q.incoming.empty() && (since == 0 || q.incoming.front()->sentMs < since))
        since = q.incoming.front()->sentMs;
    if (since == 0 || q.gone)
        return false;
    long long threshold = envMs("W32_HUNG_TIMEOUT_MS", 5000, 600000);
    return nowMs() - std::max(since, q.lastRetrievedMs.load()) > threshold;
}

PostOutcome deliverPosted(uint32_t target, UINT msg, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> lock(layer().mu);
    std::shared_ptr<Window> w = findLocalLocked(target);
    if (!w || w->owner->gone)
        return PostOutcome::NoWindow;
    return postLocked(*w->owner, w->handle, msg, wParam, lParam) ? PostOutcome::Posted
                                                                 : PostOutcome::QueueFull;
}

// Queues that posts from the ring went into since the last wake-up; under
// layer().mu.
std::vector<std::shared_ptr<ThreadQueue>> g_ringFilled;

PostOutcome deliverRingPost(uint32_t target, UINT msg, WPARAM wParam, LPARAM lParam, DWORD time,
                            const ThreadQueue *&owner)
{
    std::lock_guard<std::mutex> lock(layer().mu);
    std::shared_ptr<Window> w = findLocalLocked(target);
    if (!w || w->owner->gone)
        return PostOutcome::NoWindow;
    ThreadQueue &q = *w->owner;
    owner = &q;
    q.posted.push_back(PostedMessage{w->handle, msg, wParam, lParam, time});
    ++q.postedPushed;
    q.updateWakeLocked();
    if (std::find(g_ringFilled.begin(), g_ringFilled.end(), w->owner) == g_ringFilled.end())
        g_ringFilled.push_back(w->owner);
    return PostOutcome::Posted;
}

void wakeForRingPosts()
{
    std::vector<std::shared_ptr<ThreadQueue>> filled;
    {
        std::lock_guard<std::mutex> lock(layer().mu);
        filled.swap(g_ringFilled);
    }
    uint64_t one = 1;
    for (auto &q : filled)
        while (write(q->newPostFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
}

QueueWaitSet waitSetOf(const ThreadQueue &q)
{
    return QueueWaitSet{q.sendEp, q.sendFd, q.newPostFd};
}

std::string lowerCase(const char *text)
{
    std::string out(text ? text : "");
    for (char &c : out)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace w32u
