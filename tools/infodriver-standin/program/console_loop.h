// The program's event loop, one implementation per OS: it waits for window
// messages, console input and stop signals, and lets the stand-in's "wait"
// and "sleep" commands run it for a while.
#pragma once

#include "standin/event_pump.h"
#include "standin/standin.h"

#include <string>

namespace standin {

class ConsoleLoop final : public EventPump {
public:
    ConsoleLoop();
    ~ConsoleLoop();

    ConsoleLoop(const ConsoleLoop &) = delete;
    ConsoleLoop &operator=(const ConsoleLoop &) = delete;

    // Installs the stop signals (SIGINT, SIGTERM, or the console's Ctrl-C).
    bool init(std::string &error);

    Result runUntil(const std::function<bool()> &done, uint32_t ms) override;

    // Runs commands from standard input (when readStdin) until quit, end of
    // input or a stop signal; without readStdin only until quit or a signal.
    void runConsole(Standin &standin, bool readStdin);

    bool stopRequested() const;
};

} // namespace standin
