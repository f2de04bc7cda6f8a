#include "consoleInput.h"

#include "standin/command.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace standinview {

ConsoleInput::ConsoleInput(int fd, QObject *parent)
    : QObject(parent), fd_(fd), splitter_(standin::maxLineLength)
{
    if (fcntl(fd, F_GETFD) == -1)
        return; // started without standard input (e.g. from a desktop menu)
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ConsoleInput::readAvailable);
}

void ConsoleInput::readAvailable()
{
    char buffer[4096];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got > 0) {
        deliver(splitter_.feed(std::string_view(buffer, size_t(got))));
        return;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // End of input: a last line without line feed still counts.
    stop();
    deliver(splitter_.finish());
    Q_EMIT ended();
}

void ConsoleInput::deliver(const std::vector<standin::LineSplitter::Line> &lines)
{
    for (const standin::LineSplitter::Line &line : lines) {
        if (line.tooLong)
            Q_EMIT lineTooLong();
        else
            Q_EMIT lineReceived(line.text);
    }
}

void ConsoleInput::stop()
{
    // The descriptor stays readable at its end; watching it on would spin.
    delete notifier_;
    notifier_ = nullptr;
}

} // namespace standinview
