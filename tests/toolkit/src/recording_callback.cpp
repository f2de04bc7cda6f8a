/*
 * Records each callback of this class as one text line. Every handler builds a short form and a
 * call form, and record keeps the one the style picks, appends it to calls, then passes it to sink
 * and during when these are set. For onSlotNotify(2, 5, "x") the short form is slot 2 5 x and the
 * call form is onSlotNotify(2, 5, "x").
 */
#include "za_test/recording_callback.h"

#include <utility>

namespace za_test {

namespace {
// Wraps the text in double quotes as it is, without escaping any quote inside it.
std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}
std::string number(int value)
{
    return std::to_string(value);
}
} // namespace

RecordingCallback::RecordingCallback(Style style, Sink sink) : style(style), sink(std::move(sink))
{}

// sink sees each line before during; either may be empty and is then skipped.
void RecordingCallback::record(const std::string &shortLine, const std::string &callLine)
{
    const std::string &line = style == Style::Short ? shortLine : callLine;
    calls.push_back(line);
    if (sink)
        sink(line);
    if (during)
        during(line);
}

void RecordingCallback::onSlotNotify(int device, int index, const std::string &text)
{
    record("slot " + number(device) + " " + number(index) + " " + text,
           "onSlotNotify(" + number(device) + ", " + number(index) + ", " + quoted(text) + ")");
}

void RecordingCallback::onTextMessage(int number_, int device, const std::string &text1,
                                      const std::string &text2, const std::string &text3)
{
    record("text " + number(number_) + " " + number(device) + " [" + text1 + "] [" + text2 + "] [" +
               text3 + "]",
           "onTextMessage(" + number(number_) + ", " + number(device) + ", " + quoted(text1) +
               ", " + quoted(text2) + ", " + quoted(text3) + ")");
}

void RecordingCallback::onStateChange(int device, int state)
{
    record("state " + number(device) + " " + number(state),
           "onStateChange(" + number(device) + ", " + number(state) + ")");
}

void RecordingCallback::onConnected(int device)
{
    record("connected " + number(device), "onConnected(" + number(device) + ")");
}

void RecordingCallback::onDisconnected(int device)
{
    record("disconnected " + number(device), "onDisconnected(" + number(device) + ")");
}

} // namespace za_test
