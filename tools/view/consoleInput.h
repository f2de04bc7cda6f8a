// Console commands from standard input, line by line, without blocking the
// window: the same console language as the headless stand-in.
#pragma once

#include "standin/line_splitter.h"

#include <QObject>

#include <string>

class QSocketNotifier;

namespace standinview {

class ConsoleInput : public QObject
{
    Q_OBJECT

public:
    // Watches descriptor fd (standard input); does nothing when fd is closed.
    explicit ConsoleInput(int fd, QObject *parent = nullptr);
    bool isWatching() const { return notifier_ != nullptr; }

Q_SIGNALS:
    void lineReceived(const std::string &line);
    void lineTooLong();
    // End of input, or a read error: no more lines come.
    void ended();

private:
    void readAvailable();
    void deliver(const std::vector<standin::LineSplitter::Line> &lines);
    void stop();

    int fd_;
    QSocketNotifier *notifier_ = nullptr;
    standin::LineSplitter splitter_;
};

} // namespace standinview
