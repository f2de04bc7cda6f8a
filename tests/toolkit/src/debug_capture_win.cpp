// Windows: OutputDebugStringA raises DBG_PRINTEXCEPTION_C with the text's
// length (NUL included) and address. A vectored handler sees it before any
// frame handler; continuing execution there tells OutputDebugStringA that a
// debugger took the text, so it goes nowhere else. Continuing the search
// instead lets the normal path (debugger, DBWIN listener) have it too.
#include "za_test/debug_capture.h"

#include <windows.h>

#include <atomic>

#ifndef DBG_PRINTEXCEPTION_C
#define DBG_PRINTEXCEPTION_C 0x40010006L
#endif

namespace za_test::detail {

namespace {
std::atomic<DebugCapture *> active{nullptr};
std::atomic<bool> exclusiveMode{false};
PVOID handlerHandle = nullptr;

LONG CALLBACK onException(EXCEPTION_POINTERS *info)
{
    const EXCEPTION_RECORD *record = info->ExceptionRecord;
    DebugCapture *capture = active.load();
    if (!capture || record->ExceptionCode != static_cast<DWORD>(DBG_PRINTEXCEPTION_C) ||
        record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    size_t withNul = static_cast<size_t>(record->ExceptionInformation[0]);
    const char *text = reinterpret_cast<const char *>(record->ExceptionInformation[1]);
    if (text && withNul > 0) {
        size_t length = 0;
        while (length + 1 < withNul && text[length] != '\0')
            ++length;
        capture->record(text, length);
    }
    return exclusiveMode.load() ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}
} // namespace

void installDebugHook(DebugCapture *capture, bool exclusive)
{
    exclusiveMode.store(exclusive);
    active.store(capture);
    if (!handlerHandle)
        handlerHandle = AddVectoredExceptionHandler(1, onException);
}

void removeDebugHook()
{
    active.store(nullptr);
    if (handlerHandle) {
        RemoveVectoredExceptionHandler(handlerHandle);
        handlerHandle = nullptr;
    }
}

} // namespace za_test::detail
