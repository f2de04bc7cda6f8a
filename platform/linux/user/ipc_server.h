// The receiving side: accepted connections, served on the receiving thread.
#pragma once

#include "internal.h"

#include <memory>

namespace w32u {

struct Conn;

// Called when the process starts or stops listening, on the receiving thread.
void serverStart(ThreadQueue &receiver, int listenFd);
void serverShutdown(ThreadQueue &receiver);

// The GetMessageA wait of the receiving thread: sleeps until a sent message,
// a post or socket activity arrives, and keeps what woke it for the next
// ipcServe, so that serving needs no second look. False on other threads
// (the caller waits its own way).
bool serverWaitForAnything(ThreadQueue &q);

// On the receiving thread: an outgoing connection of this thread whose
// queued frames the peer has not read yet. They are written as the peer
// reads, in the serving rounds; a peer that reads no whole frame for the
// stall time is dropped. False on other threads (the caller writes them
// itself).
bool serverFlushLater(const std::shared_ptr<Conn> &c);

// Whether the calling thread is the process's receiving thread.
bool onReceivingThread();

} // namespace w32u
