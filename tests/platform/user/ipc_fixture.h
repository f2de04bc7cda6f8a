// A private station per test, with this process's own window in it and the
// peers that the test starts.
#pragma once

#include "za_test/window_peer.h"
#include "za_test/pump.h"
#include "za_test/scoped_env.h"
#include "za_test/station.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace platform_test {

namespace peer = za_test::window_peer;
using za_test::PrivateStation;

struct Received {
    UINT msg;
    WPARAM wParam;
    BOOL inSend;
    bool duringOwnSend; // arrived while this process was blocked in a send
};

class IpcTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a peer; fails the test when it does not come up.
    peer::Process &startPeer(const std::string &name, const std::vector<std::string> &env = {});

    // SendMessageA, with the "during own send" flag set around it.
    LRESULT send(HWND w, UINT msg, WPARAM wParam, LPARAM lParam);

    std::unique_ptr<PrivateStation> station_;
    HWND own_ = nullptr; // top-level window of this process
    std::vector<std::unique_ptr<peer::Process>> peers_;

public:
    static std::vector<Received> received; // what own_ got
};

// Milliseconds on the monotonic clock.
long long nowMs();

// Waits up to 10 s until the peer has written its hang marker (kHang,
// kStallLoop, kHoldPosts).
bool waitForMarker(const std::string &station, int pid);

// True once the peer's kHang is over (it wrote its unhung marker): ordering
// evidence for "returned before the hang ended" without timing anything.
bool hangEnded(const std::string &station, int pid);

// Ends the peer's kHang or kStallLoop now, whatever time it was given.
void releaseHang(const std::string &station, int pid);

// Removes the peer's markers, for a test that hangs it more than once.
void forgetMarkers(const std::string &station, int pid);

} // namespace platform_test
