/*
 * Starts a child with fork and execv, connects its standard input and output to pipes and its
 * standard error to a file, then lets the test write commands, read answer lines and wait for the
 * exit status. Every read and wait runs against a deadline. While it waits, it polls the w32
 * layer's event descriptor and dispatches pending messages, so the test's windows keep being
 * served. Output read past a newline stays in buffer_ for the next readLine. status_ stays -1
 * until waitpid reaps the child; after that, wait and the destructor use the kept value.
 */
#include "child_process.h"

#include <w32layer.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, clamped to 0 once it has passed.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

ChildProcess::~ChildProcess()
{
    // Only a child not yet reaped is killed, then reaped, so it never outlives the test.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0)
        close(in_);
    if (out_ >= 0)
        close(out_);
}

bool ChildProcess::start(const std::vector<std::string> &argv, const std::string &stderrPath)
{
    int inPipe[2], outPipe[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the executed program. The dup2 copies on 0, 1
    // and 2 do not carry the flag, so they stay open across execv.
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0)
        return false;
    // The file is emptied on every start and readable only by its owner.
    const int errFd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (errFd < 0)
        return false;
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
        dup2(inPipe[0], STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        execv(args[0], args.data());
        // Reached only when execv fails; wait then reports 127.
        _exit(127);
    }
    // The child's pipe ends are closed here. This lets the parent see the output end when the
    // child exits, and lets the child see end of input after closeInput.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errFd);
    in_ = inPipe[1];
    out_ = outPipe[0];
    // A child that died must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    return pid_ > 0;
}

void ChildProcess::write(const std::string &text)
{
    size_t done = 0;
    while (in_ >= 0 && done < text.size()) {
        const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        // An interrupted write is retried. Any other error, or a write of 0 bytes, drops the rest
        // of the text.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

void ChildProcess::closeInput()
{
    if (in_ >= 0)
        close(in_);
    in_ = -1;
}

std::optional<std::string> ChildProcess::readLine(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        // The deadline is checked only after the buffer, so a line already buffered is returned
        // even with a zero bound.
        if (outputEnded_ || Clock::now() >= deadline)
            return std::nullopt;
        pollfd fds[2] = {{out_, POLLIN, 0}, {w32EventFd(), POLLIN, 0}};
        // The +1 lets a deadline that rounds down to 0 ms still poll briefly instead of spinning.
        if (poll(fds, 2, msLeft(deadline) + 1) < 0 && errno != EINTR)
            return std::nullopt;
        w32DispatchPending();
        // POLLHUP with no data left makes read return 0, which marks the output as ended.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n > 0)
                buffer_.append(chunk, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                outputEnded_ = true;
        }
    }
}

std::vector<std::string> ChildProcess::readUntil(const std::string &prefix, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::string> lines;
    while (auto line = readLine(msLeft(deadline))) {
        lines.push_back(*line);
        if (line->rfind(prefix, 0) == 0)
            return lines;
    }
    return {};
}

std::string ChildProcess::command(const std::string &line, int timeoutMs)
{
    write(line + "\n");
    return readLine(timeoutMs).value_or("<no answer>");
}

int ChildProcess::wait(int timeoutMs)
{
    if (status_ >= 0)
        return status_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // An exit code is kept as it is, and a signal becomes 128 plus its number. For
            // example, SIGKILL (9) gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (Clock::now() >= deadline)
            return -1;
        // Keep serving our windows: the child may be sending to them.
        pollfd fd = {w32EventFd(), POLLIN, 0};
        // Sleeps at most 5 ms between checks, waking early when a message arrives for this
        // process's windows.
        poll(&fd, 1, 5);
        w32DispatchPending();
    }
}

void ChildProcess::signal(int sig)
{
    if (pid_ > 0 && status_ < 0)
        kill(pid_, sig);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened yields no characters, so the result is "".
    text << in.rdbuf();
    return text.str();
}
