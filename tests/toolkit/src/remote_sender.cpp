/*
 * Lets a test make the client receive slot notifications and text messages from a second process.
 * runRemoteSender starts this same program again with the mode and the target window in its
 * environment. Before main, runPeerMode in that child sees the mode, sends to the target and exits
 * with 0 or 1, while the parent waits and serves its own windows.
 */
#include "za_test/remote_sender.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <w32layer.h>

#include "kxInfodriverProtocol.h"
#include "vornwm32.h"
#include "za_test/child_process.h"
#include "za_test/pump.h"

namespace za_test {

namespace {

constexpr const char *modeVariable = "INFODRIVER_TEST_PEER";
constexpr const char *targetVariable = "INFODRIVER_TEST_TARGET";

// Reads the handle runRemoteSender wrote with %lx: handle 0x1a2b travels as 1a2b and comes back as
// 0x1a2b, and an unset variable gives a null window.
HWND targetWindow()
{
    const char *text = std::getenv(targetVariable);
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(text ? std::strtoul(text, nullptr, 16) : 0));
}

LRESULT CALLBACK bridgeWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COPYDATA) {
        bridgeReceive(window, reinterpret_cast<HWND>(static_cast<uintptr_t>(wParam & 0xFFFF)),
                      reinterpret_cast<const COPYDATASTRUCT *>(lParam));
        return 1;
    }
    return DefWindowProcA(window, msg, wParam, lParam);
}

// Sends the client slot notifications and text messages from another
// process: directly, with addresses that mean nothing in the client, and
// through the bridge, which carries the texts. Exit status 0 when every
// send was answered with 1.
int sendFromAfar()
{
    const HWND client = targetWindow();
    int failures = 0;
    failures += SendMessageA(client, IFD_SLOT_NOTIFY, 7, 0x1234) != 1;
    failures += SendMessageA(client, IFD_TEXT_MESSAGE, 0, static_cast<LPARAM>(0xDEADBEEF)) != 1;

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = bridgeWindowProc;
    windowClass.lpszClassName = "peerBridgeWindow";
    RegisterClassA(&windowClass);
    const HWND own = CreateWindowExA(0, "peerBridgeWindow", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                     nullptr, nullptr, nullptr);
    // Each buffer has the size the bridge takes for a text; a send counts as a failure unless it
    // returns 1.
    char slotText[bridgeTextSize] = "from afar";
    failures +=
        bridgeSend(own, client, IFD_SLOT_NOTIFY, 8, reinterpret_cast<LPARAM>(slotText), 0, 1) != 1;
    char message[bridgeTextSize] = "0 5 12 'over the bridge' 7 b c";
    failures +=
        bridgeSend(own, client, IFD_TEXT_MESSAGE, 0, reinterpret_cast<LPARAM>(message), 0, 1) != 1;
    DestroyWindow(own);
    return failures == 0 ? 0 : 1;
}

// Before main: a peer never enters GoogleTest.
__attribute__((constructor)) void runPeerMode()
{
    const char *mode = std::getenv(modeVariable);
    if (!mode)
        return;
    // Status 2 is left for a mode this code does not know.
    int status = 2;
    if (std::strcmp(mode, "send-from-afar") == 0)
        status = sendFromAfar();
    // _exit skips stdio flushing and exit handlers, so output is flushed by hand first.
    std::fflush(nullptr);
    _exit(status);
}

} // namespace

int runRemoteSender(const std::string &mode, HWND target, int timeoutSeconds)
{
    char targetText[32];
    std::snprintf(targetText, sizeof targetText, "%lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(target)));
    ChildProcess peer;
    if (!peer.startSelf({}, {std::string(modeVariable) + "=" + mode,
                             std::string(targetVariable) + "=" + targetText}))
        return -1;
    const int status = peer.wait(timeoutSeconds * 1000); // serves our windows meanwhile
    // Takes what was still queued when the child ended.
    servePending();
    return status;
}

} // namespace za_test
