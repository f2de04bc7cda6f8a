// The checks each turn of both console loops' runUntil makes before it
// waits: a stop, the awaited condition and the deadline, in that order.
#pragma once

#include "standin/event_pump.h"

#include <chrono>
#include <functional>
#include <optional>

namespace standin {

// The result when the wait is over; otherwise nothing, and *leftMs holds the
// milliseconds to the deadline (more than zero).
inline std::optional<EventPump::Result> waitIsOver(bool stopRequested,
                                                   const std::function<bool()> &done,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   std::chrono::milliseconds::rep *leftMs)
{
    if (stopRequested)
        return EventPump::Result::Stopped;
    if (done())
        return EventPump::Result::Done;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return EventPump::Result::TimedOut;
    *leftMs = left.count();
    return std::nullopt;
}

} // namespace standin
