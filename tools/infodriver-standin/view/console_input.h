// Console commands from standard input, line by line, without blocking the
// window: the same console language as the headless stand-in. How the loop
// learns that input has arrived is per OS (console_input_posix.cpp: a socket
// notifier on the descriptor; console_input_win.cpp: a reader thread).
#pragma once

#include "standin/line_splitter.h"

#include <QObject>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace standinview {

class ConsoleInput : public QObject {
    Q_OBJECT

public:
    // Watches descriptor fd (standard input); does nothing when fd is closed.
    explicit ConsoleInput(int fd, QObject *parent = nullptr);
    ~ConsoleInput() override;
    bool isWatching() const { return watch_ != nullptr; }

Q_SIGNALS:
    void lineReceived(const std::string &line);
    void lineTooLong();
    // End of input, or a read error: no more lines come.
    void ended();

private:
    struct Watch; // per OS

    void received(std::string_view bytes);
    void reachedEnd();
    void deliver(const std::vector<standin::LineSplitter::Line> &lines);
    void stop();

    int fd_;
    std::unique_ptr<Watch> watch_;
    standin::LineSplitter splitter_;
};

} // namespace standinview
