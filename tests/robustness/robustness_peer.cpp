// The robustness tests' own driver: a top-level window that the client's
// dravlet32 finds for the device on the command line, that accepts the
// registration and answers the handshake with defaults, and that on request
// floods the registered client or sends it malformed packets.
// Usage: robustness_peer DEVICE
#include "infodriver_window_name.h"
#include "kxInfodriverProtocol.h"
#include "malformed_packets.h"
#include "robustness_peer.h"
#include "vornwm32.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace robustness;

namespace {

// The device given on the command line. Registrations for other devices are answered but not
// remembered.
int device = 0;
// The registered client's window: null until a registration for device arrives, and the target of
// floods and malformed packets.
HWND client = nullptr;

HWND low16(WPARAM value)
{
    // Registrations and WM_COPYDATA carry the sender's window in wParam; only its low 16 bits are
    // kept as the handle.
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(value & 0xFFFF));
}

LRESULT flood(HWND self, int count)
{
    // Counts the sends that bridgeSend answered 1; the total is the answer to the flood request.
    LRESULT accepted = 0;
    char text[bridgeTextSize] = {};
    for (int seq = 0; seq < count; ++seq) {
        // Every tenth event (seq 9, 19, ...) is a text message with seq in its text, and the rest
        // are slot notifies with text nSEQ. For example, a count of 20 gives texts at 9 and 19 and
        // 18 slot notifies.
        if (seq % 10 == 9) {
            std::snprintf(text, sizeof text, "x %d %d seq%d %d a b", device, floodWorkstation, seq,
                          floodNumber);
            accepted += bridgeSend(self, client, IFD_TEXT_MESSAGE, 0,
                                   reinterpret_cast<LPARAM>(text), 0, 1) == 1;
        } else {
            std::snprintf(text, sizeof text, "n%d", seq);
            // The slot index seq % 30000 + 1 stays in 1..30000; seq 30000 wraps back to slot 1.
            accepted += bridgeSend(self, client, IFD_SLOT_NOTIFY,
                                   static_cast<WPARAM>(seq % 30000 + 1),
                                   reinterpret_cast<LPARAM>(text), 0, 1) == 1;
        }
    }
    return accepted;
}

LRESULT sendMalformed(HWND self, size_t row)
{
    // A row beyond the table is answered -1 and nothing is sent.
    if (row >= sizeof malformedPackets / sizeof malformedPackets[0])
        return -1;
    const MalformedPacket &p = malformedPackets[row];
    COPYDATASTRUCT packet;
    packet.dwData = p.dwData;
    packet.cbData = static_cast<DWORD>(p.data.size());
    // An empty packet goes out with a null lpData and a cbData of 0.
    packet.lpData = p.data.empty() ? nullptr : const_cast<char *>(p.data.data());
    return SendMessageA(client, WM_COPYDATA, reinterpret_cast<WPARAM>(self),
                        reinterpret_cast<LPARAM>(&packet));
}

LRESULT CALLBACK driverProc(HWND self, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case IFD_REGISTER_COPYDATA:
    case IFD_REGISTER_LIBRARY:
        // lParam carries the device. Only a matching registration sets client, but every
        // registration is answered 1.
        if (static_cast<int>(lParam) == device)
            client = low16(wParam);
        return 1;
    case IFD_QUERY_MAX_DEVICES:
    case IFD_QUERY_MAX_SLOTS:
    case IFD_QUERY_LIMIT_C052:
    case IFD_QUERY_LIMIT_C05B:
        return 0; // the client's defaults
    case IFD_QUERY_STATUS:
        return 1;
    case WM_COPYDATA:
        // Incoming data goes to bridgeReceive with the sender's window from wParam, and is always
        // answered 1.
        bridgeReceive(self, low16(wParam), reinterpret_cast<const COPYDATASTRUCT *>(lParam));
        return 1;
    case floodRequest:
        // wParam is the number of events; the answer is how many the client accepted.
        return flood(self, static_cast<int>(wParam));
    case malformedRequest:
        return sendMalformed(self, static_cast<size_t>(wParam));
    case IFD_UNREGISTER:
        // Ends the message loop in main, which then destroys the window and exits with 0.
        PostQuitMessage(0);
        return 1;
    default:
        return DefWindowProcA(self, msg, wParam, lParam);
    }
}

} // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for text that is not a number, so a missing, non-numeric or non-positive device
    // prints the usage and exits with 2.
    if (argc != 2 || (device = std::atoi(argv[1])) <= 0) {
        std::fprintf(stderr, "usage: robustness_peer DEVICE\n");
        return 2;
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = driverProc;
    wc.lpszClassName = INFODRIVER_WINDOW_CLASS;
    RegisterClassA(&wc);
    char name[INFODRIVER_WINDOW_NAME_SIZE];
    // The name comes from infodriverWindowName for this device, so the client's lookup for that
    // device finds this window.
    HWND window = CreateWindowExA(0, INFODRIVER_WINDOW_CLASS, infodriverWindowName(name, device), 0,
                                  0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "robustness_peer: cannot create the driver window\n");
        return 1;
    }
    // The client's unregistration ends the peer.
    MSG m;
    // GetMessageA returns 0 on the quit message and -1 on error, and either one ends the loop.
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    DestroyWindow(window);
    return 0;
}
