// A callback that writes every call into a timeline, and can run a test's
// code inside a call.
#pragma once

#include <functional>
#include <string>

#include "IkxInfodriverCallback.h"
#include "timeline.h"

namespace itest {

class RecordingCallback : public IkxInfodriverCallback {
public:
    explicit RecordingCallback(Timeline &timeline) : timeline(timeline) {}

    // Runs after a call has been recorded, with the call's timeline entry.
    std::function<void(const std::string &call)> during;

    void onSlotNotify(int device, int index, const std::string &text) override;
    void onTextMessage(int number, int device, const std::string &text1, const std::string &text2,
                       const std::string &text3) override;
    void onStateChange(int device, int state) override;
    void onConnected(int device) override;
    void onDisconnected(int device) override;

private:
    void record(const std::string &call);
    Timeline &timeline;
};

} // namespace itest
