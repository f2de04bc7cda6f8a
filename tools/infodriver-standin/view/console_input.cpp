// What every platform shares: bytes become lines, lines become signals.
#include "console_input.h"

namespace standinview {

void ConsoleInput::received(std::string_view bytes)
{
    deliver(splitter_.feed(bytes));
}

void ConsoleInput::reachedEnd()
{
    // A last line without line feed still counts.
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

} // namespace standinview
