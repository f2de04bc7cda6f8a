// Windows: CreateProcess with inherited pipe ends and an environment block
// of our own; waits peek at the pipe and serve this thread's messages.
#include "za_test/child_process.h"

#include "za_test/pump.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace za_test {

namespace {

using Clock = std::chrono::steady_clock;

// in_ and out_ hold handles as long long values, with -1 meaning none.
HANDLE handleOf(long long value)
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value));
}
long long valueOf(HANDLE handle)
{
    return static_cast<long long>(reinterpret_cast<intptr_t>(handle));
}

// Our end of a pipe must not be inherited, or the child would hold its own
// input open and never see its end.
bool makePipe(HANDLE *childEnd, HANDLE *ourEnd, bool childReads)
{
    // Both ends are created inheritable, and the flag is then cleared on our end only.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0))
        return false;
    *childEnd = childReads ? read : write;
    *ourEnd = childReads ? write : read;
    SetHandleInformation(*ourEnd, HANDLE_FLAG_INHERIT, 0);
    return true;
}

HANDLE inheritableErrorTarget(const std::string &path)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Opening with CREATE_ALWAYS truncates an existing file; if the open fails it returns
    // INVALID_HANDLE_VALUE, which launch checks before closing.
    if (!path.empty())
        return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE copy = nullptr;
    // With no path, a duplicate of our own standard error is made inheritable; if duplication
    // fails, the result is INVALID_HANDLE_VALUE.
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &copy,
                    0, TRUE, DUPLICATE_SAME_ACCESS);
    return copy ? copy : INVALID_HANDLE_VALUE;
}

// One argument as the C runtime's parser reads it back.
std::string quoted(const std::string &arg)
{
    // Only an argument that is empty or contains a space, tab or quote gets quoted; an empty
    // argument becomes "".
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
        return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are doubled only before a quote, plus one more to escape that quote, so a\"b
        // becomes "a\\\"b"; backslashes before other characters are kept as they are.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// This process's environment with the edits applied, as a block of
// NUL-terminated entries; names compare case-insensitively, as Windows does.
std::string environmentBlock(const std::vector<std::string> &edits)
{
    std::vector<std::string> entries;
    if (char *all = GetEnvironmentStringsA()) {
        // The block is a run of NUL-terminated entries that ends with an empty entry.
        for (const char *e = all; *e; e += std::char_traits<char>::length(e) + 1)
            entries.emplace_back(e);
        FreeEnvironmentStringsA(all);
    }
    for (const std::string &edit : edits) {
        const size_t equals = edit.find('=');
        // The comparison is in upper case, so an edit "path=x" also removes an existing "Path=..."
        // entry.
        const std::string prefix = upper(edit.substr(0, equals) + "=");
        for (auto it = entries.begin(); it != entries.end();)
            it = upper(it->substr(0, prefix.size())) == prefix ? entries.erase(it) : it + 1;
        if (equals != std::string::npos)
            entries.push_back(edit);
    }
    std::string block;
    for (const std::string &entry : entries)
        block += entry + '\0';
    // The extra NUL adds the empty entry that ends the block.
    return block + '\0';
}

} // namespace

ChildProcess::~ChildProcess()
{
    if (running()) {
        kill();
        // Waits up to 10 seconds for the killed process before closing its handles.
        WaitForSingleObject(process_, 10000);
    }
    release();
}

void ChildProcess::release()
{
    if (in_ != -1)
        CloseHandle(handleOf(in_));
    if (out_ != -1)
        CloseHandle(handleOf(out_));
    if (process_)
        CloseHandle(process_);
    in_ = out_ = -1;
    process_ = nullptr;
}

bool ChildProcess::launch(const std::vector<std::string> &argv, const std::string &stderrPath,
                          const std::vector<std::string> &env)
{
    if (pid_ > 0)
        return false; // one child per object
    HANDLE childInput = nullptr, childOutput = nullptr, input = nullptr, output = nullptr;
    if (!makePipe(&childInput, &input, true))
        return false;
    if (!makePipe(&childOutput, &output, false)) {
        CloseHandle(childInput);
        CloseHandle(input);
        return false;
    }
    // Set before CreateProcessA, so that release() on failure also closes our ends.
    in_ = valueOf(input);
    out_ = valueOf(output);
    HANDLE childError = inheritableErrorTarget(stderrPath);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childError;
    std::string commandLine;
    for (const std::string &arg : argv)
        commandLine += (commandLine.empty() ? "" : " ") + quoted(arg);
    std::string block = environmentBlock(env);
    PROCESS_INFORMATION info{};
    // argv[0] is used as the application name, with no search path. The command line is passed as
    // a writable buffer, and inheriting handles is TRUE so the child ends reach the child.
    const BOOL ok = CreateProcessA(argv[0].c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                   &block[0], nullptr, &startup, &info);
    // The child ends are closed here, so our reads see end of output once the child exits.
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (childError != INVALID_HANDLE_VALUE)
        CloseHandle(childError);
    if (!ok) {
        release();
        return false;
    }
    // Only the process handle is kept; the thread handle is never used.
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
    status_ = -1;
    return true;
}

void ChildProcess::write(const std::string &text)
{
    size_t done = 0;
    while (in_ != -1 && done < text.size()) {
        DWORD written = 0;
        if (!WriteFile(handleOf(in_), text.data() + done, static_cast<DWORD>(text.size() - done),
                       &written, nullptr) ||
            written == 0)
            return;
        done += written;
    }
}

void ChildProcess::closeInput()
{
    if (in_ != -1)
        CloseHandle(handleOf(in_));
    in_ = -1;
}

bool ChildProcess::pullOutput(int timeoutMs)
{
    DWORD available = 0;
    if (!outputEnded_ && out_ != -1 &&
        !PeekNamedPipe(handleOf(out_), nullptr, 0, nullptr, &available, nullptr))
        outputEnded_ = true;
    if (available > 0) {
        char chunk[4096];
        DWORD got = 0;
        // Reads at most what is available, so ReadFile never blocks.
        if (ReadFile(handleOf(out_), chunk, available < sizeof chunk ? available : sizeof chunk,
                     &got, nullptr))
            buffer_.append(chunk, got);
        return true;
    }
    // The pipe cannot be waited on: a short nap, cut short by a message.
    if (serve_) {
        servePending();
        waitForMessages(std::min(timeoutMs, 1));
    } else {
        // Without serving, a timeout of 0 gives Sleep(0), which only yields.
        Sleep(timeoutMs > 0 ? 1 : 0);
    }
    return !outputEnded_;
}

std::optional<std::string> ChildProcess::readLine(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            // Strips the carriage return of a CRLF line ending.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        if (outputEnded_ || out_ == -1 || Clock::now() >= deadline)
            return std::nullopt;
        // Peeks roughly every millisecond until a line arrives or the deadline passes.
        pullOutput(1);
    }
}

bool ChildProcess::reap(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Keeps draining output while it waits, so a child blocked on a full pipe can still finish.
    while (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
        if (Clock::now() >= deadline)
            return false;
        pullOutput(1);
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    status_ = static_cast<int>(code);
    return true;
}

int ChildProcess::wait(int timeoutMs)
{
    if (pid_ <= 0)
        return -1;
    if (status_ < 0 && !reap(timeoutMs))
        return -1;
    return status_;
}

void ChildProcess::kill()
{
    if (!running())
        return;
    // The process's exit code becomes killedStatus, which wait then returns.
    TerminateProcess(process_, killedStatus);
}

bool ChildProcess::signal(int)
{
    // Sending signals is not supported here: the result is always false.
    return false;
}

bool ChildProcess::running() const
{
    return pid_ > 0 && status_ < 0;
}

void killProcess(long long pid)
{
    // A pid that cannot be opened with these rights is ignored.
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return;
    TerminateProcess(process, killedStatus);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}

std::string selfPath()
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A path that fills the buffer may have been truncated, so it gives an empty string, as does a
    // failed call returning 0.
    return std::string(path, length < sizeof path ? length : 0);
}

std::string selfDirectory()
{
    const std::string path = selfPath();
    // Accepts both separators; a path with neither gives an empty string.
    return path.substr(0, path.find_last_of("\\/") + 1);
}

} // namespace za_test
