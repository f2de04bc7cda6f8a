/*
 * Each callback method turns its arguments into a call-shaped string, such as onSlotNotify(5, 9,
 * "last"). record appends that string to the timeline, then runs the test's during hook with the
 * same string, so a test can act, even delete the client, from inside a callback.
 */
#include "recording_callback.h"

namespace itest {

namespace {
// Wraps the text in double quotes as it stands, with no escaping.
std::string quoted(const std::string &text) { return "\"" + text + "\""; }
} // namespace

void RecordingCallback::record(const std::string &call)
{
    timeline.add(call);
    // The entry is already in the timeline when the hook runs.
    if (during)
        during(call);
}

void RecordingCallback::onSlotNotify(int device, int index, const std::string &text)
{
    record("onSlotNotify(" + std::to_string(device) + ", " + std::to_string(index) + ", " +
           quoted(text) + ")");
}

void RecordingCallback::onTextMessage(int number, int device, const std::string &text1,
                                      const std::string &text2, const std::string &text3)
{
    record("onTextMessage(" + std::to_string(number) + ", " + std::to_string(device) + ", " +
           quoted(text1) + ", " + quoted(text2) + ", " + quoted(text3) + ")");
}

void RecordingCallback::onStateChange(int device, int state)
{
    record("onStateChange(" + std::to_string(device) + ", " + std::to_string(state) + ")");
}

void RecordingCallback::onConnected(int device) { record("onConnected(" + std::to_string(device) + ")"); }

void RecordingCallback::onDisconnected(int device)
{
    record("onDisconnected(" + std::to_string(device) + ")");
}

} // namespace itest
