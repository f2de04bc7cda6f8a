// The receiving side: accepted connections, served on the receiving thread.
// Its serving calls (ipcServe, ipcWaitForAnything, onReceivingThread) are
// part of transport.h; these two start and stop it.
#pragma once

#include "transport.h"

namespace w32u {

// Called when the process starts listening on listenFd, on the thread whose
// queue is `receiver`: that thread becomes the receiving thread.
void serverStart(const ThreadQueue &receiver, const QueueWaitSet &waits, int listenFd);

// Called when the process stops listening: every connection is dropped.
void serverShutdown();

// Called on the receiving thread as it ends, while the process still has
// windows on the thread of `heir`: the listening socket, the connections
// and their deadlines join heir's wait set (`waits`) at once (so that a wait of that
// thread wakes for them), and the thread takes up the role at its next
// serve or wait (serverTakeUp). Nothing is dropped on the way.
void serverHandOver(const ThreadQueue &heir, const QueueWaitSet &waits);

// Makes the calling thread, whose queue is q, the receiving thread if the
// role was handed to it; a no-op otherwise.
void serverTakeUp(const ThreadQueue &q);

} // namespace w32u
