// Internal state of the window and message layer: the process's classes and
// windows, and each thread's message queue. One mutex guards all of it; it is
// never held while a window procedure runs or while a call blocks.
#pragma once

#include "delivery.h"
#include "handles.h"
#include "transport.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace w32u {

struct WindowClass {
    std::string name;
    ATOM atom = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    UINT style = 0;
    int wndExtra = 0;
    int windows = 0; // live windows of this class
};

struct ThreadQueue;

struct Window {
    uint32_t handle = 0;
    std::shared_ptr<WindowClass> cls;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    WindowKind kind = WindowKind::TopLevel;
    std::string name;
    std::vector<unsigned char> extra;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    LONG style = 0;
    LONG exStyle = 0;
    std::shared_ptr<ThreadQueue> owner; // the thread's queue
    // The family: a child's parent, or the window that owns a top-level one
    // (always a window that is no child); full handles, 0 for none.
    uint32_t parent = 0;
    uint32_t ownerWindow = 0;
    // How many windows name this one as parent or owner, at most: a window
    // with none spares its destruction a look through every window.
    size_t linkedHere = 0;
    // Place among its siblings, higher first: top-level windows stack up as
    // they are made (but those with WS_CHILD go to the bottom), children
    // follow one another in the order they were made.
    long long zOrder = 0;
    bool destroying = false;
    unsigned long long destroyRun = 0; // the DestroyWindow that is taking it
};

struct PostedMessage {
    uint32_t hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
};

// A message sent to a window of another thread of this process: the sender
// waits until the owner thread has run the procedure.
struct CrossThreadSend {
    uint32_t hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    long long sentMs = 0; // when it was queued, for the hung check
    // WM_COPYDATA travels as the item's own copy: a send that timed out
    // while its procedure ran leaves it running after the sender's
    // structure and data are gone.
    COPYDATASTRUCT copyData{};
    std::vector<unsigned char> copyBytes;
    // WM_STYLECHANGING/WM_STYLECHANGED travel the same way; the procedure's
    // changes go back to the sender's structure unless it gave up waiting.
    STYLESTRUCT styleCopy{};
    STYLESTRUCT *styleOriginal = nullptr;
    bool abandoned = false; // the sender timed out while the procedure ran
    LRESULT result = 0;
    bool done = false;
    bool delivered = false; // false: the window was gone or its thread ended
    std::shared_ptr<ThreadQueue> sender;
    std::condition_variable doneCv;
};

// What one thread waits on. Two eventfds keep "a posted message waits" apart
// from "a sent message or a reply waits", so that a thread blocked in
// SendMessageA is not woken by posts it must not dispatch then.
//   sendEp: sendFd (+ on the receiving thread, what the cross-process side
//           adds: its sockets, timer and backlog; see QueueWaitSet)
//   loopEp: sendEp + postFd  -- what w32EventFd() hands out
struct ThreadQueue {
    ThreadQueue();
    ~ThreadQueue();
    ThreadQueue(const ThreadQueue &) = delete;
    ThreadQueue &operator=(const ThreadQueue &) = delete;

    int loopEp = -1;
    int sendEp = -1;
    int postFd = -1;
    int sendFd = -1;
    int newPostFd = -1; // eventfd counting posts, for GetMessageA's filtered wait
    bool postSignaled = false;
    bool sendSignaled = false;

    std::deque<PostedMessage> posted;
    uint64_t postedPushed = 0; // messages ever put in `posted`, for the quota's counts
    std::deque<std::shared_ptr<CrossThreadSend>> incoming;
    bool replyReady = false; // one of this thread's cross-thread sends completed
    bool quitPosted = false;
    int quitCode = 0;
    bool gone = false; // the thread has ended
    // When the thread last took messages (GetMessageA, PeekMessageA, served
    // sends), for IsHungAppWindow from other threads.
    std::atomic<long long> lastRetrievedMs{0};

    // Brings both eventfds in line with the queue contents (level semantics).
    void updateWakeLocked();
};

struct Layer {
    std::mutex mu;
    std::vector<std::shared_ptr<WindowClass>> classes;             // newest first
    std::unordered_map<uint32_t, std::shared_ptr<Window>> windows; // low 16 bits
    ATOM nextAtom = 0xC000;
    size_t creating = 0;             // windows being created, counted against the quota
    long long topZ = 0, bottomZ = 0; // the ends of the top-level stack
    unsigned long long destroyRuns = 0;
};

Layer &layer();

// The descriptors of q that the receiving thread's server joins, handed to
// the cross-process side with q whenever q's thread is to receive.
QueueWaitSet waitSetOf(const ThreadQueue &q);

// The calling thread's queue, created on first use.
const std::shared_ptr<ThreadQueue> &currentQueue();

// A local window by handle; a short (16-bit) handle matches on its low bits,
// a full one must match exactly. Caller holds layer().mu.
std::shared_ptr<Window> findLocalLocked(uint32_t handle);
std::shared_ptr<Window> findLocal(uint32_t handle);

// Calls the window procedure on this thread. fromOtherThread is what
// InSendMessage() reports to the procedure.
LRESULT callProc(const std::shared_ptr<Window> &w, UINT msg, WPARAM wParam, LPARAM lParam,
                 bool fromOtherThread);

// Serves every message that other threads or processes have sent to this
// thread, without blocking. Returns how many were handled.
int serveSentMessages(ThreadQueue &q);

// Handles a message for a window of this process from any thread: directly
// on the owner thread, else through the owner's queue (waiting, and serving
// sends to this thread meanwhile). Outcome Done, NoWindow when the window or
// its thread is gone, or TimedOut: timeoutMs < 0 waits without limit, 0 has
// run out before the call, and a message that timed out before the owner
// thread took it is withdrawn, as on Windows.
// SMTO_BLOCK in flags waits without serving anything.
LRESULT sendLocal(const std::shared_ptr<Window> &w, UINT msg, WPARAM wParam, LPARAM lParam,
                  bool fromOtherProcess, SendOutcome &outcome, int timeoutMs = -1, UINT flags = 0);

// Queues a posted message for a local window (or, with hwnd 0, the thread).
// False, with nothing queued, when the queue is at its quota.
bool postLocked(ThreadQueue &q, uint32_t hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// A WM_QUIT posted to a window that is going away stays for its thread: it
// comes, with hwnd 0, once no other posted message waits, as one from
// PostQuitMessage does. Of several, the first stays (as on Windows).
void keepQuitLocked(ThreadQueue &q, const PostedMessage &quit);

// The thread of q is taking messages now (hung detection).
void noteRetrieved(ThreadQueue &q);

// Whether the thread of q has let a message wait unretrieved for longer than
// the hung threshold. Caller holds layer().mu.
bool queueHungLocked(const ThreadQueue &q);

// A handle for the new window w (its kind, class, name and owner set), in
// the station when there is one, else unique within this process; the
// window is published to the station's directory under it. 0 with the
// error to report when none could be had. Called without the lock; may
// wait for other processes' allocations (see publishWindow).
uint32_t allocateHandle(const Window &w, DWORD &error);

// The windows of `kind` that FindWindowA and broadcasts go through: this
// process's first (not those being destroyed), highest in the stacking
// order first, with pid 0; then the other processes' of the station. Called
// without the lock; may wait as listStation does.
std::vector<WindowEntry> windowsOfKind(WindowKind kind);

// Lower-case copy, for case-insensitive class names.
std::string lowerCase(const char *text);

} // namespace w32u
