// MessageBoxA: nothing to show on Linux unless the application installs a
// handler; by default the box's caption and text go to the debugger output.
#include <w32layer.h>

#include "no_throw.h"

#include <atomic>
#include <string>

using w32u::withoutExceptions;

namespace {
std::atomic<W32MessageBoxHandler> g_handler{nullptr};
} // namespace

void w32SetMessageBoxHandler(W32MessageBoxHandler handler)
{
    withoutExceptions([&] { g_handler.store(handler); });
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    return withoutExceptions<int>(0, [&]() -> int {
        if (W32MessageBoxHandler handler = g_handler.load())
            return handler(owner, text, caption, type);
        // Windows titles a box without caption "Error".
        std::string line = caption ? caption : "Error";
        line += ": ";
        line += text ? text : "";
        line += '\n';
        OutputDebugStringA(line.c_str());
        return IDOK;
    });
}
