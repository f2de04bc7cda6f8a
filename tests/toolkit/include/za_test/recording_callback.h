// A callback for the infodriver client that records every call, in order.
//
//   za_test::RecordingCallback recorder;                 // "slot 1 7 green"
//   kxInfodriver client(&recorder, "kxInfodriver");
//   ASSERT_TRUE(za_test::pumpUntil([&] { return recorder.calls.size() >= 2; }));
//   EXPECT_EQ(recorder.calls, (std::vector<std::string>{"connected 1", "state 1 2"}));
//
//   // As calls ("onSlotNotify(1, 7, \"green\")"), each also handed to a sink:
//   za_test::RecordingCallback callback(za_test::RecordingCallback::Style::Calls,
//                                       [&](const std::string &call) { timeline.add(call); });
//   callback.during = [&](const std::string &) { ... }; // runs inside the call
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "IkxInfodriverCallback.h"

namespace za_test {

class RecordingCallback : public IkxInfodriverCallback {
public:
    enum class Style {
        // "slot 1 7 green leaf", "text 7 1 [hello] [a] [b]", "state 1 2",
        // "connected 1", "disconnected 1"
        Short,
        // "onSlotNotify(1, 7, \"green leaf\")", "onTextMessage(7, 1, \"hello\",
        // \"a\", \"b\")", "onStateChange(1, 2)", "onConnected(1)", ...
        Calls,
    };
    using Sink = std::function<void(const std::string &call)>;

    explicit RecordingCallback(Style style = Style::Short, Sink sink = {});

    // One line per call, in the chosen style.
    std::vector<std::string> calls;
    // Runs after a call has been recorded (and handed to the sink), with its
    // line: a test's code inside the callback.
    Sink during;

    void onSlotNotify(int device, int index, const std::string &text) override;
    void onTextMessage(int number, int device, const std::string &text1, const std::string &text2,
                       const std::string &text3) override;
    void onStateChange(int device, int state) override;
    void onConnected(int device) override;
    void onDisconnected(int device) override;

private:
    void record(const std::string &shortLine, const std::string &callLine);
    Style style;
    Sink sink;
};

} // namespace za_test
