// The calling thread's view of everything that can arrive for it.
#pragma once

#include "internal.h"

namespace w32u {

// Serves messages that other threads of this process sent to q's thread.
int serveCrossThreadSends(ThreadQueue &q);

// Waits until something that a blocked sender must handle arrives for q's
// thread (a sent message, a reply, or process socket activity), or until
// extraFd is readable, or timeoutMs passes (-1: no limit). Posted messages
// do not end the wait. Returns true when extraFd became readable.
bool waitForSent(ThreadQueue &q, int extraFd, int timeoutMs);

// Waits for anything at all, posts included (the GetMessageA wait).
// postSeen is drained first so the caller's queue check is not stale.
void waitForAnything(ThreadQueue &q);

} // namespace w32u
