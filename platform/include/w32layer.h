// What our Win32 layer offers beyond the Win32 subset: the hooks that a
// foreign event loop (Qt) and the tests need. Linux builds only; Windows
// builds have the system's own message pump and debugger output.
#pragma once

#include <windows.h>

// A descriptor that is readable exactly while a message (sent by another
// thread or process, or posted) waits for the calling thread. Watch it with
// poll/epoll or a QSocketNotifier, then call w32DispatchPending().
W32API int w32EventFd(void);

// Dispatches everything pending for the calling thread without blocking:
// incoming sent messages first, then posted ones. Returns how many messages
// were handled. Never opens a box or waits.
W32API int w32DispatchPending(void);

// Replaces what MessageBoxA does (by default: caption and text to the
// debugger output, result IDOK). Pass null to restore the default.
typedef int (*W32MessageBoxHandler)(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
W32API void w32SetMessageBoxHandler(W32MessageBoxHandler handler);

// Sends every OutputDebugStringA text of this process to a sink as well as
// (or instead of) the configured output; for tests that compare it byte by
// byte. Pass null to remove. exclusive != 0 suppresses the normal output.
typedef void (*W32DebugSink)(const char *text, void *context);
W32API void w32SetDebugSink(W32DebugSink sink, void *context, int exclusive);

// Turns a Windows path ("c:\\vorn_config.ini", "D:\\plant\\x.ini") or a Linux
// absolute path into the Linux path the layer uses for it. Returns the length
// written (without the NUL), or -1 when it does not fit in size bytes (or
// the name is null, empty, or a network or device name such as
// "\\\\server\\share"); GetLastError then tells which.
W32API int w32MapPath(const char *windowsPath, char *out, size_t size);
