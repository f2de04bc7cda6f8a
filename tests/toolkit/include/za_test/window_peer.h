// The peer process of the layer's cross-process tests: this test program run
// again with W32_TEST_PEER=<name>. It owns a top-level window named <name>
// and a message-only window, and answers the messages below.
//
//   using namespace za_test::window_peer;
//   Process p = start("peerA"); // in the station of W32_STATION
//   EXPECT_EQ(SendMessageA(p.top, kAdd, 2, 3), 5);
//   EXPECT_EQ(stop(p), 0);
//
// Linking it is enough for the program to play the peer when started as one
// (a static initializer runs it before main). In zaTestToolkitWindowPeer,
// Linux only.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "za_test/child_process.h"

namespace za_test::window_peer {

constexpr UINT kAdd = WM_USER + 1;      // returns wParam + lParam
constexpr UINT kCallBack = WM_USER + 2; // sends kDouble(lParam) to window wParam, returns that + 1000
constexpr UINT kDouble = WM_USER + 3;   // returns 2 * wParam
constexpr UINT kGetHidden = WM_USER + 4;     // returns the message-only window
constexpr UINT kWhoAmI = WM_USER + 5;        // returns the handle the procedure was called with
constexpr UINT kDestroyHidden = WM_USER + 6; // destroys the message-only window
constexpr UINT kCounts = WM_USER + 7;        // broadcasts seen: top-level | message-only << 16
// writes <station>/hang-<pid>, busy for lParam ms (or until <station>/release-<pid>
// exists), then writes unhung-<pid>
constexpr UINT kHang = WM_USER + 8;
constexpr UINT kSendBack =
    WM_USER + 9; // (posted) sends kDouble(77) to window wParam, keeps the result
constexpr UINT kLastResult = WM_USER + 10;   // returns what kSendBack got, and forgets it
constexpr UINT kPostThenSend = WM_USER + 11; // posts kPosted, then sends kSentAfter, to window wParam
constexpr UINT kPosted = WM_USER + 12;
constexpr UINT kSentAfter = WM_USER + 13;
constexpr UINT kChurn = WM_USER + 14;  // creates and destroys lParam windows
constexpr UINT kQuit = WM_USER + 15;   // (posted) leaves the message loop
constexpr UINT kPostTo = WM_USER + 16; // (posted) posts kPosted to window wParam
constexpr UINT kSendBig =
    WM_USER + 17; // (posted) sends 1 MiB of WM_COPYDATA to window wParam, keeps the result
// Quotas and hung receivers.
// (posted) the loop then takes nothing for lParam ms, or until released as kHang
// is (hang marker first)
constexpr UINT kStallLoop = WM_USER + 0x30;
constexpr UINT kBlockedCall =
    WM_USER + 0x31; // sends kHang(lParam) to window wParam with SMTO_BLOCK, returns its result
constexpr UINT kCreateOne =
    WM_USER + 0x32; // creates and destroys a window, returns 1 if it could (else its error)
constexpr UINT kCreateMany =
    WM_USER + 0x33; // creates lParam top-level windows and keeps them, returns how many
constexpr UINT kHoldPosts =
    WM_USER +
    0x34; // (posted) pumps without removing posts until kRelease or lParam ms (hang marker first)
constexpr UINT kRelease = WM_USER + 0x35;   // ends kHoldPosts
constexpr UINT kCounted = WM_USER + 0x36;   // (posted) counted
constexpr UINT kTakeCount = WM_USER + 0x37; // returns how many kCounted came, and forgets them
constexpr UINT kBroadcastNow =
    WM_USER + 0x38; // broadcasts kBroadcast (SMTO_NORMAL, 5 s per window), returns 1
constexpr UINT kRelay =
    WM_USER + 0x39; // sends kCallBack(lParam, back to its own window) to window wParam
constexpr UINT kBroadcast = 0xC0DE;                 // counted by kCounts, returns 1
constexpr UINT kPrivateBroadcast = WM_USER + 0x100; // counted too, but never broadcast

// What the peer answers to WM_COPYDATA: a hash of dwData, cbData and the bytes.
LRESULT copyDataHash(const COPYDATASTRUCT &cds);

// The 1 MiB of kSendBig, with its dwData.
std::vector<unsigned char> bigData();
constexpr ULONG_PTR kBigTag = 0xB16;

// Runs the peer when this process was started as one; returns otherwise.
void runIfPeer();

struct Process {
    std::unique_ptr<za_test::ChildProcess> child;
    int pid = 0; // 0 once it has been seen to end
    HWND top = nullptr;
    HWND hidden = nullptr;
    std::string name;
    std::string stderrPath;
};

// Starts a peer in the current station (W32_STATION) and waits until its
// windows can be found. extraEnv: "NAME=value" entries.
Process start(const std::string &name, const std::vector<std::string> &extraEnv = {});

// Asks the peer to quit and reaps it (killing it when it does not quit);
// returns its exit status, or -1 when it had to be killed.
int stop(Process &p);

// Reaps a peer that was killed; true when it ended within the time.
bool reap(Process &p, int timeoutMs);

} // namespace za_test::window_peer
