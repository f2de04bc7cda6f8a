// The receiving side: accepted connections, served on the receiving thread.
#pragma once

#include "internal.h"

#include <poll.h>

#include <vector>

namespace w32u {

// Called when the process starts or stops listening, on the receiving thread.
void serverStart(ThreadQueue &receiver, int listenFd);
void serverShutdown(ThreadQueue &receiver);

// The GetMessageA wait of the receiving thread: sleeps until a sent message,
// a post or socket activity arrives, and keeps what woke it for the next
// ipcServe, so that serving needs no second look. False on other threads
// (the caller waits its own way).
bool serverWaitForAnything(ThreadQueue &q);

// During a blocked write on the receiving thread: the incoming connections
// worth reading (no complete frame buffered yet), and reading one of them
// into its buffer without dispatching anything.
void serverCollectReadable(std::vector<pollfd> &fds);
void serverFillBuffer(int fd);

// Whether the calling thread is the process's receiving thread.
bool onReceivingThread();

} // namespace w32u
