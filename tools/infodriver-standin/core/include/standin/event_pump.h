// How the stand-in waits: whoever runs the event loop (the console program,
// a Qt view) lets the core run it for a while for "wait" and "sleep".
#pragma once

#include <cstdint>
#include <functional>

namespace standin {

class EventPump {
public:
    enum class Result { Done, TimedOut, Stopped };

    // Handles incoming messages until done() is true (checked first and after
    // every wake-up) or ms milliseconds have passed. Stopped: the program was
    // asked to end meanwhile (a signal) and should wind up.
    virtual Result runUntil(const std::function<bool()> &done, uint32_t ms) = 0;

protected:
    ~EventPump() = default;
};

} // namespace standin
