// An infodriver played by a top-level window of the test process. It has the
// class and name that dravlet32's infoHwnd looks for, records what reaches
// it (unpacking the bridge's and VEZOVO32's WM_COPYDATA packets into the
// message they carry) and answers with values the test sets.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "timeline.h"

namespace itest {

struct Received {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    std::string text;    // the carried text of a packet, else empty
    std::string carrier; // "direct", "bridge" or "library"
};

class FakeDriver {
public:
    FakeDriver(int device, Timeline &timeline);
    ~FakeDriver();
    FakeDriver(const FakeDriver &) = delete;
    FakeDriver &operator=(const FakeDriver &) = delete;

    HWND window() const { return handle; }
    void destroy();

    // The result for msg; 0 for anything not set.
    void answer(UINT msg, LRESULT value) { answers[msg] = value; }
    // Runs inside the handler, after the message is recorded and before it
    // is answered: a driver that sends back while the client waits.
    std::function<void(const Received &)> onReceive;

    std::vector<Received> received;

private:
    static LRESULT CALLBACK procedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT handle_(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT take(Received message);

    int device;
    Timeline &timeline;
    HWND handle = nullptr;
    std::map<UINT, LRESULT> answers;
    bool replaying = false;
};

} // namespace itest
