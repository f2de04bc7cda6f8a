// The fixture of the client tests: a timeline that collects what fake
// drivers receive, what the callback is told and the debugger output, in the
// order it happens.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kxInfodriver.h"
#include "timeline.h"
#include "za_test/debug_capture.h"
#include "za_test/fake_driver.h"
#include "za_test/pump.h"
#include "za_test/recording_callback.h"
#include "za_test/station.h"

namespace infodriver_test {

using za_test::FakeDriver;
using za_test::testWorkstation;
using Received = za_test::FakeDriver::Received;

using Entries = std::vector<std::string>;

class ClientTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        client.reset();
        za_test::servePending(); // nothing may be left to run into the next test
    }

    kxInfodriver &makeClient(IkxInfodriverCallback *receiver)
    {
        client = std::make_unique<kxInfodriver>(receiver, "kxInfodriver");
        return *client;
    }
    kxInfodriver &makeClient() { return makeClient(&callback); }

    // A client attached to driver in mode 2, with the timeline emptied.
    kxInfodriver &connectedClient(int device, int mode = 2)
    {
        kxInfodriver &made = makeClient();
        EXPECT_FALSE(made.connect(device, mode, 0));
        timeline.clear();
        return made;
    }

    // Everything recorded since the last call.
    Entries take()
    {
        Entries entries = timeline.entries;
        timeline.clear();
        return entries;
    }

    // Another callback that records into the timeline, as callback does.
    za_test::RecordingCallback::Sink intoTimeline()
    {
        return [this](const std::string &call) { timeline.add(call); };
    }

    Timeline timeline;
    za_test::DebugCapture capture{true, [this](const std::string &text) {
                                      timeline.add("debug: " + text);
                                  }};
    za_test::RecordingCallback callback{za_test::RecordingCallback::Style::Calls, intoTimeline()};
    std::unique_ptr<kxInfodriver> client;
};

inline std::string handleLineEntry(int device, HWND window)
{
    return "debug: kxInfodriver: Handle for Infodriver " + std::to_string(device) + " is " +
           hex(reinterpret_cast<uintptr_t>(window) & 0xFFFFFFFFu);
}

inline std::string diagnostic(const std::string &text)
{
    return "debug: kxInfodriver: " + text + "\n";
}

inline std::string sent(int device, const std::string &message, WPARAM wParam, LPARAM lParam)
{
    return "driver" + std::to_string(device) + " <- " + message + "(" + hex(wParam) + ", " +
           std::to_string(lParam) + ")";
}

inline std::string carried(int device, WPARAM wParam, const std::string &text, const std::string &via)
{
    return "driver" + std::to_string(device) + " <- IFD_WRITE_SLOT(" + hex(wParam) + ", \"" + text +
           "\") via " + via;
}

} // namespace infodriver_test
