// Runs this test program again as a peer process that sends to the client's
// window from outside, while this process keeps dispatching its messages.
//
//   EXPECT_EQ(za_test::runRemoteSender("send-from-afar", client.getMessageWindow()), 0);
//
// In zaTestToolkitRemoteSender, Linux only.
#pragma once

#include <windows.h>

#include <string>

namespace za_test {

// Starts the peer in mode `mode` with `target` as the window it addresses,
// dispatches this thread's messages until the peer exits, and returns its
// exit status; -1 when it did not end within timeoutSeconds (it is then
// killed).
int runRemoteSender(const std::string &mode, HWND target, int timeoutSeconds = 20);

} // namespace za_test
