// Linux: posix_spawn with pipes; waits poll the child's output and our
// layer's message descriptor together.
#include "za_test/child_process.h"

#include <w32layer.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Used to copy this process's environment as the base for the child's.
extern char **environ;

namespace za_test {

namespace {

using Clock = std::chrono::steady_clock;

// A killed child that still has not gone after this long is left to init.
constexpr int reapAfterKillMs = 10000;

int msLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0, so a deadline that has passed gives a poll that does not block.
    return left < 0 ? 0 : static_cast<int>(left);
}

// This process's environment with the "NAME=value" / "NAME" edits applied.
std::vector<std::string> editedEnvironment(const std::vector<std::string> &edits)
{
    std::vector<std::string> entries;
    for (char **e = environ; *e; ++e)
        entries.emplace_back(*e);
    for (const std::string &edit : edits) {
        // An edit "A=1" removes every entry starting with "A=" and then appends itself; an edit
        // "A" only removes. Names compare case-sensitively.
        const size_t equals = edit.find('=');
        const std::string prefix = edit.substr(0, equals) + "=";
        for (auto it = entries.begin(); it != entries.end();)
            it = it->compare(0, prefix.size(), prefix) == 0 ? entries.erase(it) : it + 1;
        if (equals != std::string::npos)
            entries.push_back(edit);
    }
    return entries;
}

// The pointers point into texts and end with the null posix_spawn expects; they stay valid only
// while texts is neither resized nor destroyed.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> list;
    for (std::string &text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

int decode(int status)
{
    // A normal exit gives its exit code; a child killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

ChildProcess::~ChildProcess()
{
    // A child still running at destruction is killed and waited for up to 10 seconds, so that it
    // is not left unreaped.
    if (running()) {
        kill();
        reap(reapAfterKillMs);
    }
    release();
}

void ChildProcess::release()
{
    if (in_ >= 0)
        close(static_cast<int>(in_));
    if (out_ >= 0)
        close(static_cast<int>(out_));
    in_ = out_ = -1;
}

bool ChildProcess::launch(const std::vector<std::string> &argv, const std::string &stderrPath,
                          const std::vector<std::string> &env)
{
    if (pid_ > 0)
        return false; // one child per object
    int inPipe[2], outPipe[2];
    // O_CLOEXEC keeps every pipe end out of the child except the two that dup2 places on
    // descriptors 0 and 1, because dup2 does not copy the close-on-exec flag.
    if (pipe2(inPipe, O_CLOEXEC) != 0)
        return false;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    // With no path, the child inherits this process's standard error; with a path, the file is
    // created or truncated.
    if (!stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = argv;
    std::vector<std::string> entries = editedEnvironment(env);
    std::vector<char *> argp = pointers(args);
    std::vector<char *> envp = pointers(entries);
    pid_t pid = -1;
    // argp[0] is used as the path itself, with no PATH search.
    const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so it sees end of output when the child exits, and the
    // child sees end of input after closeInput.
    close(inPipe[0]);
    close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    if (rc != 0) {
        // On failure our own ends are closed too, and pid_ stays unset, so the object can launch
        // again.
        release();
        return false;
    }
    pid_ = pid;
    // -1 means not yet reaped; running() and wait depend on it.
    status_ = -1;
    // A child that died must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

void ChildProcess::write(const std::string &text)
{
    size_t done = 0;
    // Partial writes continue from where they stopped; any other error returns silently. Because
    // SIGPIPE is ignored, writing to a child that has gone fails with EPIPE.
    while (in_ >= 0 && done < text.size()) {
        const ssize_t n = ::write(static_cast<int>(in_), text.data() + done, text.size() - done);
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
        close(static_cast<int>(in_));
    in_ = -1;
}

bool ChildProcess::pullOutput(int timeoutMs)
{
    if (out_ < 0)
        outputEnded_ = true;
    // poll ignores a descriptor of -1, so an ended output or serve_ being false drops that entry;
    // with both entries dropped, poll only sleeps for timeoutMs.
    pollfd fds[2] = {{outputEnded_ ? -1 : static_cast<int>(out_), POLLIN, 0},
                     {serve_ ? w32EventFd() : -1, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) < 0 && errno != EINTR)
        return false;
    // Pending messages are dispatched after every poll, whether or not it reported anything.
    if (serve_)
        w32DispatchPending();
    // A hang-up with no data left reads 0 bytes, which marks the output as ended.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char chunk[4096];
        const ssize_t n = read(static_cast<int>(out_), chunk, sizeof chunk);
        if (n > 0)
            buffer_.append(chunk, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            outputEnded_ = true;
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
            return line;
        }
        // Lines already buffered are still returned after the output has ended; nullopt comes only
        // once the buffer holds no complete line.
        if (outputEnded_ || out_ < 0 || Clock::now() >= deadline)
            return std::nullopt;
        // The added 1 ms keeps a sub-millisecond remainder from turning into repeated polls with a
        // timeout of 0.
        pullOutput(msLeft(deadline) + 1);
    }
}

bool ChildProcess::reap(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // WNOHANG checks without blocking, so this loop can keep pulling output between checks.
        const pid_t r = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
        if (r == pid_) {
            status_ = decode(status);
            return true;
        }
        if (r < 0 && errno != EINTR) {
            status_ = 128 + SIGKILL; // reaped elsewhere: treat it as gone
            return true;
        }
        if (Clock::now() >= deadline)
            return false;
        // Keep serving our windows and taking its output: the child may be
        // sending to us or writing more than a pipe holds.
        pullOutput(std::min(5, msLeft(deadline) + 1));
    }
}

int ChildProcess::wait(int timeoutMs)
{
    if (pid_ <= 0)
        return -1;
    // Once reaped, the status is cached, and later waits return it at once.
    if (status_ < 0 && !reap(timeoutMs))
        return -1;
    return status_;
}

void ChildProcess::kill()
{
    // Does nothing after the child has been reaped, so its pid is never signalled again.
    if (!running())
        return;
    ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

bool ChildProcess::signal(int sig)
{
    return running() && ::kill(static_cast<pid_t>(pid_), sig) == 0;
}

bool ChildProcess::running() const
{
    return pid_ > 0 && status_ < 0;
}

// For processes not held by a ChildProcess: waitpid returns -1 for a pid that is not this
// process's child, which ends the wait at once.
void killProcess(long long pid)
{
    if (pid <= 0)
        return;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    const auto deadline = Clock::now() + std::chrono::milliseconds(reapAfterKillMs);
    while (Clock::now() < deadline) {
        const pid_t r = waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);
        if (r != 0)
            return; // reaped, or not our child
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string selfPath()
{
    char path[4096];
    // readlink writes no terminator, so its length is used; on failure the link path itself is
    // returned.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length))
                      : std::string("/proc/self/exe");
}

std::string selfDirectory()
{
    const std::string path = selfPath();
    // Keeps the trailing slash; a path with no slash gives an empty string, because npos + 1 wraps
    // to 0.
    return path.substr(0, path.find_last_of('/') + 1);
}

} // namespace za_test
