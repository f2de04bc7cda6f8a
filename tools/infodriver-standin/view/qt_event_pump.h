// The stand-in's "wait" and "sleep" run Qt's event loop for a while: the
// layer's messages, the window and the console input all keep flowing.
#pragma once

#include "standin/event_pump.h"

namespace standinview {

class QtEventPump final : public standin::EventPump {
public:
    Result runUntil(const std::function<bool()> &done, uint32_t ms) override;

    // A stop signal arrived: a running wait ends with Stopped.
    void requestStop() { stopRequested_ = true; }
    bool stopRequested() const { return stopRequested_; }

private:
    bool stopRequested_ = false;
};

} // namespace standinview
