/*
 * Turns SIGTERM and SIGINT into the Qt signal stopRequested through a pipe. The handler writes one
 * byte to the write end, and a socket notifier on the read end drains it inside the event loop and
 * emits there. The destructor restores default handling and closes both ends.
 */
#include "stop_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace standinview {
namespace {

int pipeFds[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Nothing to do when the pipe is full: a stop is already pending.
    [[maybe_unused]] const ssize_t ignored = write(pipeFds[1], &byte, 1);
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    // Non-blocking, so the handler's write can never stall. If the pipe cannot be made, no handler
    // is installed and installed_ stays false.
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    auto *notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[64];
        // Every pending byte is read, so several signals arriving before the loop runs give a
        // single emit.
        while (read(pipeFds[0], bytes, sizeof bytes) > 0) {
        }
        Q_EMIT stopRequested();
    });
    installed_ = true;
}

StopSignals::~StopSignals()
{
    if (!installed_)
        return;
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    close(pipeFds[0]);
    close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

} // namespace standinview
