// What the window and message core needs from the cross-process side. The
// core (windows, queues, sends within the process) includes this header for
// everything that concerns other processes; the cross-process side (station,
// directory, connections, the receiving thread's server, the sending client)
// implements it. The calls the other way, from the cross-process side into
// the core, are in delivery.h and nowhere else.
//
// Common promises:
// - A peer that dies, stops or misbehaves never holds a caller up beyond the
//   bound given with each call, and never crashes it: its connection is
//   dropped with one diagnostic line and the call reports NoWindow or Failed.
// - Nothing here is called with the core's lock (layer().mu) held, except the
//   calls whose names end in Locked.
// - Nothing here calls back into the core but through delivery.h and the
//   callback a blocked sender hands over (WhileBlocked).
#pragma once

#include "handles.h"
#include "outcomes.h"
#include "registry.h" // the station's window directory: publish, unpublish, look up, list

#include <windows.h>

#include <functional>
#include <memory>

namespace w32u {

struct ThreadQueue;

// The descriptors of a thread's queue that the receiving thread's server
// joins while that thread receives. It may add its own descriptors to
// sendEp (the thread's waits then wake for them) and remove them again;
// sendFd and newPostFd it only watches.
struct QueueWaitSet {
    int sendEp = -1;    // readable while a sent message or reply waits
    int sendFd = -1;    // the queue's own part of sendEp
    int newPostFd = -1; // counts posts; read to reset
};

// A thread's queue as the core hands it over to be served on: the queue (by
// identity; the cross-process side never looks inside) and its wait set.
// An empty one (null queue) names no thread.
struct ReceivingQueue {
    std::shared_ptr<ThreadQueue> queue;
    QueueWaitSet waits;
};

// What a thread keeps doing while it is blocked in a send: whenever `fd` is
// readable it calls `serve`, which handles the messages sent to the thread
// meanwhile (nested dispatch) without blocking. fd < 0: nothing is served.
struct WhileBlocked {
    int fd = -1;
    std::function<int()> serve;
};

// Sends to a window of another process and waits for its answer.
// timeoutMs < 0 waits without limit, but never for a dead or misbehaving
// peer: a peer that ends or drops the connection gives NoWindow at once (the
// directory is asked once more, in case the handle moved); one that does not
// accept and greet within the connect time gives Failed; one that stalls in
// the middle of a frame is dropped after the stall time. SMTO_BLOCK in flags
// serves nothing while waiting; otherwise `whileBlocked` is served. Before
// the message goes out it may wait up to the connect time for a process
// whose listen queue is full, whatever timeoutMs says. Returns the
// procedure's result for Done, else 0.
LRESULT ipcSend(uint32_t handle, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, int timeoutMs,
                const WhileBlocked &whileBlocked, SendOutcome &outcome);

// Posts to a window of another process: Posted once the message is in the
// calling thread's post channel to that process, from which it reaches the
// window's queue whatever the poster does next. QueueFull when a quota's
// worth of posts waits for the window's thread (in channels or its queue,
// counted at the call) or the thread's channel is full; NoWindow when the
// window does not live at the call or its process is gone or has left the
// station. Never waits for the receiver or another poster; one-way.
PostOutcome ipcPost(uint32_t handle, UINT msg, WPARAM wParam, LPARAM lParam);

// Whether the calling thread is the process's receiving thread: the one that
// serves other processes' messages.
bool onReceivingThread();

// On the receiving thread (q being its queue): accepts connections, reads
// frames, queues incoming posts and runs incoming sends, without blocking;
// each peer gets a bounded number of frames per round. Returns how many
// sent messages were served; 0 at once on other threads.
int ipcServe(ThreadQueue &q);

// The GetMessageA wait of the receiving thread: sleeps until a sent message,
// a post or socket activity arrives, and keeps what woke it for the next
// ipcServe. False at once on other threads, and when the wait set fails (the
// caller then waits its own way). No bound of its own: it is the thread's
// idle wait, and every peer's deadline arms a timer that ends it.
bool ipcWaitForAnything(ThreadQueue &q);

// Hung detection, as other processes see this one through its status page.
// For the receiving thread only (callers check onReceivingThread()); each
// costs a few atomic stores and never blocks.
void noteProcedureEnter(); // a window procedure runs on this thread
void noteProcedureLeave();
void noteWaitEnter(); // the thread waits inside the layer
void noteWaitLeave();

// The receiving thread waits inside the layer for the object's lifetime:
// waiting, not hung.
struct WaitNote {
    bool on = onReceivingThread();
    WaitNote()
    {
        if (on)
            noteWaitEnter();
    }
    ~WaitNote()
    {
        if (on)
            noteWaitLeave();
    }
    WaitNote(const WaitNote &) = delete;
    WaitNote &operator=(const WaitNote &) = delete;
};

// The thread of q took messages now; published when it is the receiving
// thread.
void noteQueueRetrieved(const ThreadQueue &q);

// q's posted queue now holds `depth` messages, and `pushed` were ever put in
// it: what left it no longer counts against its thread's quota. Called
// after every change of the queue. Caller holds layer().mu.
void notePostedLocked(const ThreadQueue &q, size_t depth, uint64_t pushed);

// Whether one more post from this process may wait for the thread of q,
// whose queue holds `depth`: posts from other processes that wait in their
// channels count too. Charges it when it may. Caller holds layer().mu.
bool admitPostLocked(const ThreadQueue &q, size_t depth);

// The thread of q is ending; its windows are gone already. When it was the
// receiving thread and `heir` names a live thread that owns windows, that
// thread takes up the role at its next serve or wait, with every
// connection as it was; when heir is empty, the process stops listening
// until a thread creates a window again. Called without the core's lock.
void threadQueueEnding(const std::shared_ptr<ThreadQueue> &q, const ReceivingQueue &heir);

// Whether the process has windows now, told with every change of its
// window table: while it has, it stays in its station whatever the
// environment says. Caller holds layer().mu; a store, never blocks.
void noteWindowsHereLocked(bool any);

// Whether another process appears hung to a sender whose message has waited
// since pendingSinceMs (monotonic; 0: no message of the caller waits). Reads
// the peer's status page only: never blocks, never asks the peer. A peer
// without a page (gone and swept, or never listening) is not hung.
bool peerHung(int pid, long long pendingSinceMs);

} // namespace w32u
