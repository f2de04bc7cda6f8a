#include "standin_process_win.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Our end of a pipe must not be inherited, or the child would hold its own
// input open and never see its end.
bool makePipe(HANDLE *childEnd, HANDLE *ourEnd, bool childReads)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0))
        return false;
    *childEnd = childReads ? read : write;
    *ourEnd = childReads ? write : read;
    SetHandleInformation(*ourEnd, HANDLE_FLAG_INHERIT, 0);
    return true;
}

} // namespace

void servePendingMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

std::string programDirectory()
{
    char path[MAX_PATH];
    // On failure this returns 0, and on truncation it returns the full buffer size.
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A failed or truncated path gives an empty string, and then find_last_of yields npos, npos +
    // 1 is 0, and the result is "".
    std::string dir(path, length < sizeof path ? length : 0);
    return dir.substr(0, dir.find_last_of("\\/") + 1);
}

bool StandinProcess::start(const std::string &arguments)
{
    HANDLE childInput = nullptr, childOutput = nullptr, childError = nullptr;
    // input_ is the write end of the child's stdin pipe, and output_ is the read end of its stdout
    // pipe.
    if (!makePipe(&childInput, &input_, true) || !makePipe(&childOutput, &output_, false))
        return false;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &childError, 0,
                    TRUE, DUPLICATE_SAME_ACCESS);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childError;
    // The path is quoted so a program directory with spaces stays one argument; CreateProcessA
    // needs the writable buffer that &commandLine[0] gives.
    std::string commandLine = "\"" + programDirectory() + "infodriver-standin.exe\" " + arguments;
    PROCESS_INFORMATION info{};
    BOOL ok = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &info);
    // Our copies of the child's ends must be closed, or the stdout pipe would stay open after the
    // child exits and readLine would never see its end.
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (childError)
        CloseHandle(childError);
    if (!ok)
        return false;
    // Only the process handle is kept, for wait and the destructor.
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    return true;
}

StandinProcess::~StandinProcess()
{
    // A child that has already exited is left alone; otherwise it is killed and given up to 5 s to
    // go before its handle is closed.
    if (process_ && WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 5000);
    }
    for (HANDLE h : {process_, input_, output_})
        if (h)
            CloseHandle(h);
}

void StandinProcess::write(const std::string &text)
{
    DWORD written = 0;
    WriteFile(input_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::optional<std::string> StandinProcess::readLine(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Complete lines are handed out before anything else, so lines already buffered still
        // arrive after the output has ended or the deadline has passed.
        size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            // CRLF endings lose their '\r', so "ok\r\n" gives "ok".
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        // Any text after the last '\n' is never returned.
        if (outputEnded_ || Clock::now() >= deadline)
            return std::nullopt;
        DWORD available = 0;
        // The peek fails once the child has closed its end, and that marks the output as ended for
        // good.
        if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr)) {
            outputEnded_ = true;
            continue;
        }
        if (available > 0) {
            char chunk[4096];
            DWORD got = 0;
            // Reading no more than the peek reported keeps ReadFile from blocking past the
            // deadline.
            if (ReadFile(output_, chunk, available < sizeof chunk ? available : sizeof chunk, &got, nullptr))
                buffer_.append(chunk, got);
            continue;
        }
        servePendingMessages();
        Sleep(1);
    }
}

std::string StandinProcess::command(const std::string &line, int timeoutMs)
{
    write(line + "\n");
    // The first line is the answer; further lines, such as the ones that follow "ok dump N", stay
    // buffered for readLine.
    return readLine(timeoutMs).value_or("<no answer>");
}

int StandinProcess::wait(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The 1 ms wait doubles as the pause between polls.
    while (WaitForSingleObject(process_, 1) != WAIT_OBJECT_0) {
        if (Clock::now() >= deadline)
            return -1;
        servePendingMessages();
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
}
