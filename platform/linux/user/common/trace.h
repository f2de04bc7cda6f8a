// W32_TRACE: one debugger-output line for every message that crosses the
// layer between processes, on both sides.
#pragma once

#include <windows.h>

namespace w32u {

bool traceEnabled();

// kind: "send", "post", "recv-send", "recv-post"; outcome: "ok",
// "no-window", "timeout", "hung", "failed", "queued", "queue-full".
void traceMessage(const char *kind, int senderPid, uint32_t target, int targetPid, UINT msg,
                  WPARAM wParam, LPARAM lParam, LRESULT result, const char *outcome);

} // namespace w32u
