// POSIX event loop: poll on the layer's event descriptor, standard input and
// a self-pipe that the stop signals write to.
#include "console_loop.h"

#include "console_lines.h"
#include "console_wait.h"

#include <w32layer.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace standin {

namespace {

int stopPipe[2] = {-1, -1};
volatile sig_atomic_t stopSignal = 0;

void onStopSignal(int signal)
{
    const int saved = errno;
    stopSignal = signal;
    const char byte = 1;
    // Full pipe: a byte is already waiting, which is all the loop needs.
    [[maybe_unused]] ssize_t n = write(stopPipe[1], &byte, 1);
    errno = saved;
}

using Clock = std::chrono::steady_clock;

} // namespace

ConsoleLoop::ConsoleLoop() = default;

ConsoleLoop::~ConsoleLoop()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    for (int &fd : stopPipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

bool ConsoleLoop::init(std::string &error)
{
    if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot create the signal pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader of our output that went away must not kill us before the
    // clients hear the closing notice.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

bool ConsoleLoop::stopRequested() const
{
    return stopSignal != 0;
}

EventPump::Result ConsoleLoop::runUntil(const std::function<bool()> &done, uint32_t ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        std::chrono::milliseconds::rep left = 0;
        if (const auto over = waitIsOver(stopRequested(), done, deadline, &left))
            return *over;
        pollfd fds[2] = {{w32EventFd(), POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // Round up, so that a wait of less than a millisecond still sleeps.
        const int r = poll(fds, 2, static_cast<int>(left) + 1);
        if (r < 0 && errno != EINTR)
            return Result::Stopped;
        w32DispatchPending();
    }
}

void ConsoleLoop::runConsole(Standin &standin, bool readStdin)
{
    LineSplitter splitter(maxLineLength);
    bool inputOpen = readStdin;
    auto run = [&](const std::vector<LineSplitter::Line> &lines) {
        return runConsoleLines(standin, *this, lines);
    };

    while (!stopRequested()) {
        pollfd fds[3] = {{w32EventFd(), POLLIN, 0},
                         {stopPipe[0], POLLIN, 0},
                         {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            return;
        w32DispatchPending();
        if (!inputOpen || (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            run(splitter.finish());
            return; // end of input ends the program, as quit does
        }
        if (!run(splitter.feed(std::string_view(buffer, static_cast<size_t>(n)))))
            return;
    }
}

} // namespace standin
