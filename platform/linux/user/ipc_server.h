// The receiving side: accepted connections, served on the receiving thread.
// Its serving calls (ipcServe, ipcWaitForAnything, onReceivingThread) are
// part of transport.h; these two start and stop it.
#pragma once

namespace w32u {

struct ThreadQueue;

// Called when the process starts listening on listenFd, on the thread whose
// queue is `receiver`: that thread becomes the receiving thread.
void serverStart(const ThreadQueue &receiver, int listenFd);

// Called when the process stops listening: every connection is dropped.
void serverShutdown();

} // namespace w32u
