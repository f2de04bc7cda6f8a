// SendMessageA to HWND_BROADCAST: it reaches the top-level windows of every
// process, never message-only ones, and only for message numbers below
// WM_USER or from 0xC000 up.
#include "conformance.h"

#include "peer_link.h"

#include <map>

using namespace conformance_test;

namespace {

// Only broadcasts carrying this wParam are counted; 0xFEDC stays clear of
// the protocol's numbers and of the first registered message numbers.
const WPARAM magic = 0x5A17;
// MSG_COUNT is the main process asking the peer for its tallies; it is not one of the broadcast
// numbers.
enum : UINT { MSG_COUNT = WM_USER + 1 };
// The list has one number below WM_USER, values at both ends of the WM_USER range and of the
// WM_APP range, and one number of 0xC000 or above.
const UINT numbers[] = {WM_NULL, WM_USER, WM_USER + 0x100, 0x7FFF, WM_APP, 0xBFFF, 0xFEDC};

struct Counts {
    std::map<UINT, int> topLevel, messageOnly;
};

// The handler tallies messages per message number. Other wParam values are left unhandled, so the
// system's own messages still reach DefWindowProcA.
Handler counter(std::map<UINT, int> *counts)
{
    return [counts](HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT *result) {
        if (wParam != magic)
            return false;
        // operator[] creates a zero entry on first use, which is also why a number that never
        // arrived reads as 0 in the transcript.
        ++(*counts)[msg];
        *result = 0;
        return true;
    };
}

int broadcastMain(const std::vector<std::string> &)
{
    Counts counts;
    PeerLink link;
    // The window that link.start creates is message-only, so its hits count as messageOnly.
    Handler mainHandler = counter(&counts.messageOnly);
    if (!link.start("broadcast", mainHandler))
        return 1;
    // A null parent makes this window top-level.
    HWND topLevel = createScenarioWindow(counter(&counts.topLevel), nullptr);
    if (!topLevel) {
        say("cannot create a top-level window\n");
        return 1;
    }
    for (UINT number : numbers) {
        SetLastError(0);
        LRESULT result = SendMessageA(HWND_BROADCAST, number, magic, 0);
        // The peer packs its top-level count above bit 8 and its message-only count into the low 8
        // bits; for example, a reply of 0x100 prints as 1 and 0.
        LRESULT peer = SendMessageA(link.peerWindow(), MSG_COUNT, number, 0);
        say("broadcast 0x%04x -> %ld; reached: top-level here %d, message-only here %d, "
            "top-level there %ld, message-only there %ld\n",
            number, static_cast<long>(result), counts.topLevel[number], counts.messageOnly[number],
            static_cast<long>(peer >> 8), static_cast<long>(peer & 0xFF));
    }
    DestroyWindow(topLevel);
    say("peer exit code %d\n", link.finish());
    return 0;
}

int broadcastPeer(const std::vector<std::string> &args)
{
    // counts is static so that the capture-less lambda can reach it, and it lives for the whole
    // peer run.
    static Counts counts;
    Handler handler = [](HWND window, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result) {
        if (msg == MSG_COUNT) {
            UINT number = static_cast<UINT>(wParam);
            *result = (counts.topLevel[number] << 8) | counts.messageOnly[number];
            return true;
        }
        return counter(&counts.messageOnly)(window, msg, wParam, lParam, result);
    };
    HWND topLevel = createScenarioWindow(counter(&counts.topLevel), nullptr);
    if (!topLevel)
        return 3;
    // The top-level window exists before runPeer announces the peer, so it is already there when
    // the main process starts broadcasting.
    int rc = runPeer(args, handler);
    DestroyWindow(topLevel);
    return rc;
}

} // namespace

CONFORMANCE_SCENARIO(broadcast, broadcastMain, broadcastPeer);
