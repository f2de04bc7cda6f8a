// Messages between processes of the station.
#pragma once

#include "internal.h"

namespace w32u {

// Outcome of a send to another process.
enum class SendOutcome { Done, NoWindow, TimedOut, Hung, Failed, BadParameter };

// On the process's receiving thread: accepts connections, reads frames,
// queues incoming posts and serves incoming sends, without blocking.
// Returns how many sent messages were served; 0 on other threads.
int ipcServe(ThreadQueue &q);

// Sends to a window of another process. timeoutMs < 0: no limit.
LRESULT ipcSend(uint32_t handle, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                int timeoutMs, SendOutcome &outcome);

enum class PostOutcome { Posted, NoWindow, QueueFull };

// Posts to a window of another process.
PostOutcome ipcPost(uint32_t handle, UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace w32u
