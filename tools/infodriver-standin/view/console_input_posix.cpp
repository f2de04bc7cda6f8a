// POSIX: a socket notifier on the descriptor; reads happen on the GUI thread.
#include "console_input.h"

#include "standin/command.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace standinview {

struct ConsoleInput::Watch {
    QSocketNotifier notifier;
    explicit Watch(int fd) : notifier(fd, QSocketNotifier::Read) {}
};

ConsoleInput::ConsoleInput(int fd, QObject *parent)
    : QObject(parent),
      fd_(fd),
      splitter_(standin::maxLineLength)
{
    if (fcntl(fd, F_GETFD) == -1)
        return; // started without standard input (e.g. from a desktop menu)
    watch_ = std::make_unique<Watch>(fd);
    connect(&watch_->notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[4096];
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got > 0)
            received(std::string_view(buffer, size_t(got)));
        else if (got == 0 || (errno != EINTR && errno != EAGAIN))
            reachedEnd();
    });
}

ConsoleInput::~ConsoleInput() = default;

void ConsoleInput::stop()
{
    // The descriptor stays readable at its end; watching it on would spin.
    watch_.reset();
}

} // namespace standinview
