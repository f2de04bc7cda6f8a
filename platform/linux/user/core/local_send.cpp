// Sending to windows of this process: a direct call on the owner thread, or
// a hand-over to the owner thread's queue.
#include "clock.h"
#include "internal.h"
#include "no_throw.h"
#include "pump.h"
#include "transport.h"
#include "watch_scope.h"

#include <algorithm>
#include <chrono>

using namespace w32u;

namespace {
thread_local bool t_inSend = false;
} // namespace

namespace w32u {

LRESULT callProc(const std::shared_ptr<Window> &w, UINT msg, WPARAM wParam, LPARAM lParam,
                 bool fromOtherThread)
{
    WNDPROC proc;
    {
        std::lock_guard<std::mutex> lock(layer().mu);
        proc = w->proc;
    }
    if (proc == nullptr)
        return 0;
    bool saved = t_inSend;
    t_inSend = fromOtherThread;
    bool receiving = onReceivingThread();
    if (receiving)
        noteProcedureEnter();
    ProcedureScope own;
    LRESULT r = proc(toHwnd(w->handle), msg, wParam, lParam);
    if (receiving)
        noteProcedureLeave();
    t_inSend = saved;
    return r;
}

int serveCrossThreadSends(ThreadQueue &q)
{
    q.lastRetrievedMs = nowMs();
    int served = 0;
    for (;;) {
        std::shared_ptr<CrossThreadSend> item;
        std::shared_ptr<Window> w;
        {
            std::lock_guard<std::mutex> lock(layer().mu);
            if (q.incoming.empty())
                break;
            item = q.incoming.front();
            q.incoming.pop_front();
            q.updateWakeLocked();
            w = findLocalLocked(item->hwnd);
        }
        LRESULT r = 0;
        bool delivered = false;
        if (w && w->owner.get() == &q) {
            r = callProc(w, item->msg, item->wParam, item->lParam, true);
            delivered = true;
        }
        std::lock_guard<std::mutex> lock(layer().mu);
        if (item->styleOriginal && !item->abandoned)
            *item->styleOriginal = item->styleCopy;
        item->result = r;
        item->delivered = delivered;
        item->done = true;
        item->sender->replyReady = true;
        item->sender->updateWakeLocked();
        item->doneCv.notify_all();
        ++served;
    }
    return served;
}

namespace {

// Points the item at its own copy of a WM_COPYDATA structure and data. A
// structure without data behind its size is passed on as it is: the caller
// can only have meant its own thread's memory, and nothing here reads it.
void keepCopyData(CrossThreadSend &item)
{
    const auto *given = reinterpret_cast<const COPYDATASTRUCT *>(item.lParam);
    if (!given || (given->cbData && !given->lpData))
        return;
    item.copyData = *given;
    const auto *bytes = static_cast<const unsigned char *>(given->lpData);
    item.copyBytes.assign(bytes, bytes + given->cbData);
    item.copyData.lpData = given->cbData ? item.copyBytes.data() : nullptr;
    item.lParam = reinterpret_cast<LPARAM>(&item.copyData);
}

// Hands the message to the owner thread's queue; null when that thread has
// ended.
std::shared_ptr<CrossThreadSend> handOver(const std::shared_ptr<Window> &w, UINT msg, WPARAM wParam,
                                          LPARAM lParam)
{
    auto item = std::make_shared<CrossThreadSend>();
    item->hwnd = w->handle;
    item->msg = msg;
    item->wParam = wParam;
    item->lParam = lParam;
    if (msg == WM_COPYDATA)
        keepCopyData(*item);
    if ((msg == WM_STYLECHANGING || msg == WM_STYLECHANGED) && lParam) {
        item->styleOriginal = reinterpret_cast<STYLESTRUCT *>(lParam);
        item->styleCopy = *item->styleOriginal;
        item->lParam = reinterpret_cast<LPARAM>(&item->styleCopy);
    }
    item->sender = currentQueue();
    item->sentMs = nowMs();
    std::lock_guard<std::mutex> lock(layer().mu);
    if (w->owner->gone)
        return nullptr;
    w->owner->incoming.push_back(item);
    w->owner->updateWakeLocked();
    return item;
}

// Waits until the owner thread has run the item or the deadline (0: none)
// passes. Messages sent to this thread meanwhile are served (unless
// SMTO_BLOCK), so that two threads sending to each other do not deadlock.
bool awaitHandled(CrossThreadSend &item, long long deadline, UINT flags)
{
    ThreadQueue &self = *currentQueue();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(layer().mu);
            self.replyReady = false;
            self.updateWakeLocked();
            if (item.done)
                return true;
            if (flags & SMTO_BLOCK) {
                WaitNote note;
                if (deadline)
                    item.doneCv.wait_for(lock, std::chrono::milliseconds(
                                                   std::max(0LL, deadline - nowMs())));
                else
                    item.doneCv.wait(lock);
                if (item.done)
                    return true;
            }
        }
        long long left = deadline ? deadline - nowMs() : -1;
        if (deadline && left <= 0)
            return false;
        if (flags & SMTO_BLOCK)
            continue;
        serveSentMessages(self);
        {
            std::lock_guard<std::mutex> lock(layer().mu);
            if (item.done)
                return true;
        }
        waitForSent(self, -1, static_cast<int>(left));
    }
}

// Takes a send that timed out back out of the owner's queue, as Windows
// does: it is never delivered late. One the owner thread has taken runs on
// with its own copy of the data; its answer and its changes are dropped. False when it
// finished meanwhile: its answer then counts.
bool withdraw(ThreadQueue &owner, const std::shared_ptr<CrossThreadSend> &item)
{
    std::lock_guard<std::mutex> lock(layer().mu);
    auto it = std::find(owner.incoming.begin(), owner.incoming.end(), item);
    if (it == owner.incoming.end()) {
        item->abandoned = !item->done;
        return item->abandoned;
    }
    owner.incoming.erase(it);
    owner.updateWakeLocked();
    return true;
}

} // namespace

LRESULT sendLocal(const std::shared_ptr<Window> &w, UINT msg, WPARAM wParam, LPARAM lParam,
                  bool fromOtherProcess, SendOutcome &outcome, int timeoutMs, UINT flags)
{
    if (w->owner == currentQueue()) {
        outcome = SendOutcome::Done;
        return callProc(w, msg, wParam, lParam, fromOtherProcess);
    }
    if (timeoutMs == 0) {
        // Run out before the call: nothing is handed over.
        std::lock_guard<std::mutex> lock(layer().mu);
        outcome = w->owner->gone ? SendOutcome::NoWindow : SendOutcome::TimedOut;
        return 0;
    }
    auto item = handOver(w, msg, wParam, lParam);
    if (!item) {
        outcome = SendOutcome::NoWindow;
        return 0;
    }
    long long deadline = timeoutMs > 0 ? nowMs() + timeoutMs : 0;
    if (!awaitHandled(*item, deadline, flags) && withdraw(*w->owner, item)) {
        outcome = SendOutcome::TimedOut;
        return 0;
    }
    std::lock_guard<std::mutex> lock(layer().mu);
    outcome = item->delivered ? SendOutcome::Done : SendOutcome::NoWindow;
    return item->result;
}

LRESULT deliverSent(uint32_t target, UINT msg, WPARAM wParam, LPARAM lParam, SendOutcome &outcome)
{
    std::shared_ptr<Window> w = findLocal(target);
    if (!w) {
        outcome = SendOutcome::NoWindow;
        return 0;
    }
    return sendLocal(w, msg, wParam, lParam, true, outcome);
}

} // namespace w32u

BOOL WINAPI InSendMessage(void)
{
    return withoutExceptions<BOOL>(FALSE, [&]() -> BOOL { return t_inSend ? TRUE : FALSE; });
}
