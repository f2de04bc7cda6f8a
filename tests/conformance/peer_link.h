// Two processes of one scenario: the main process (which prints the
// transcript) and a peer started from the same program. Each owns one
// message-only window; the peer announces its window with a send, and the
// main process ends it with another.
#pragma once

#include "conformance.h"

#include "za_test/child_process.h"

namespace conformance_test {

// Messages between the scenario's own windows only.
enum : UINT {
    MSG_HELLO = WM_USER + 100,  // peer -> main: wParam = the peer's window
    MSG_FINISH = WM_USER + 101, // main -> peer: leave the message loop
};

// Handles a message for the scenario; return true when handled (result set).
using Handler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT *)>;

class PeerLink {
public:
    // Creates the main window with handler. Returns false (after printing
    // why) when the peer cannot be started or does not announce itself.
    bool start(const char *scenario, const Handler &handler, std::vector<std::string> extra = {});
    // Asks the peer to finish and waits for its end; prints nothing.
    int finish();
    // Waits for the peer to end by itself (exit code, -1 on timeout).
    int waitForExit(int timeoutMs = 10000);
    // Ends the peer as a crash would, and waits for it.
    void kill();
    HWND mainWindow() const { return main_; }
    HWND peerWindow() const { return peer_; }
    ~PeerLink();

private:
    HWND main_ = nullptr;
    HWND peer_ = nullptr;
    za_test::ChildProcess process_;
    bool running_ = false;
};

// Peer side: the window, the announcement, then messages until MSG_FINISH
// (or until the main window is gone). args[0] is the main window.
// beforeLoop runs after the announcement; returning false ends the peer.
int runPeer(const std::vector<std::string> &args, const Handler &handler,
            const std::function<bool(HWND self, HWND main)> &beforeLoop = nullptr);

// The main window named by a peer's arguments (null when missing).
HWND mainWindowOf(const std::vector<std::string> &args);

// A message-only window of the scenario's class whose messages go to handler.
HWND createScenarioWindow(const Handler &handler, HWND parent = HWND_MESSAGE);

} // namespace conformance_test
