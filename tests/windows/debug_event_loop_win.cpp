/*
 * Runs one command line as a debuggee and handles its debug events on the calling thread until it
 * exits or the time runs out. Output-string events are read from the child's memory by readText,
 * one entry each. File handles that come with process-creation and DLL-load events are closed by
 * closeFileOf. Exceptions other than breakpoints are passed back to the program. The result,
 * including whether the child started and finished, comes back in a DebugRun.
 */
#include "debug_event_loop_win.h"

#include <windows.h>

#include <chrono>

namespace windows_test {

namespace {

// The text of one OUTPUT_DEBUG_STRING_EVENT, read from the debuggee; the
// length it gives counts the terminating NUL.
std::string readText(HANDLE process, const OUTPUT_DEBUG_STRING_INFO &info)
{
    // A Unicode text, a zero length or a failed read still yields an empty entry, so there is
    // always one entry per event.
    if (info.fUnicode || info.nDebugStringLength == 0)
        return std::string();
    std::string text(info.nDebugStringLength, '\0');
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, info.lpDebugStringData, &text[0], text.size(), &got))
        return std::string();
    // The read may return fewer bytes than asked for. The text is then cut at the first NUL, so a
    // length of 6 for "hello" gives "hello".
    text.resize(got);
    size_t end = text.find('\0');
    if (end != std::string::npos)
        text.resize(end);
    return text;
}

void closeFileOf(const DEBUG_EVENT &event)
{
    if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && event.u.CreateProcessInfo.hFile)
        CloseHandle(event.u.CreateProcessInfo.hFile);
    if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && event.u.LoadDll.hFile)
        CloseHandle(event.u.LoadDll.hFile);
}

} // namespace

DebugRun runUnderDebugger(const std::string &commandLine, unsigned long timeoutMs)
{
    DebugRun run;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    std::string line = commandLine;
    // CreateProcessA may write into its command-line buffer, hence the copy.
    // DEBUG_ONLY_THIS_PROCESS leaves the child's own children undebugged. If the call fails,
    // started stays false.
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                        nullptr, nullptr, &startup, &info))
        return run;
    run.started = true;
    CloseHandle(info.hThread);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        DEBUG_EVENT event;
        // When the time runs out, the child is killed and the debugger detaches, with finished
        // left false.
        if (left.count() <= 0 || !WaitForDebugEvent(&event, static_cast<DWORD>(left.count()))) {
            TerminateProcess(info.hProcess, 1);
            DebugActiveProcessStop(info.dwProcessId);
            break;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT:
            run.texts.push_back(readText(info.hProcess, event.u.DebugString));
            break;
        case EXCEPTION_DEBUG_EVENT:
            // The loader's breakpoint is ours; every other exception belongs
            // to the program.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            run.finished = true;
            run.exitCode = event.u.ExitProcess.dwExitCode;
            break;
        default:
            closeFileOf(event);
        }
        // Every event must be continued, the exit event included, before the next wait.
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        if (run.finished)
            break;
    }
    // Waits up to 5 s for the process to end before its handle is closed.
    WaitForSingleObject(info.hProcess, 5000);
    CloseHandle(info.hProcess);
    return run;
}

} // namespace windows_test
