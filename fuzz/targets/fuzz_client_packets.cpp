// Arbitrary WM_COPYDATA packets at the infodriver client's message window,
// as any process of the station could send them: the bridge replays what
// they carry to the client's window procedure, and the queued events are
// then drained to a callback. Input:
//   bytes 0-3  dwData (low 32 bits, little-endian)
//   byte  4    the sender handle in wParam: 0 the peer window, 1 the
//              client's own window, else a 16-bit handle from bytes 5-6
//   bytes 5-6  that handle
//   the rest   the packet's data (cbData is its exact size; none: null)
#include "fuzz_station.h"
#include "kxInfodriver.h"
#include "vornwm32.h"
#include "w32layer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct Recorder : IkxInfodriverCallback {
    int events = 0;
    void onSlotNotify(int, int, const std::string &text) override { events += text.size() < 1000; }
    void onTextMessage(int, int, const std::string &, const std::string &, const std::string &) override
    {
        ++events;
    }
};

Recorder recorder;
std::unique_ptr<kxInfodriver> client;
HWND peer;

LRESULT CALLBACK peerProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COPYDATA) {
        bridgeReceive(window, reinterpret_cast<HWND>(static_cast<uintptr_t>(wParam & 0xFFFF)),
                      reinterpret_cast<const COPYDATASTRUCT *>(lParam));
        return 1;
    }
    return DefWindowProcA(window, msg, wParam, lParam);
}

int noBox(HWND, LPCSTR, LPCSTR, UINT)
{
    return IDOK;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zafuzz::usePrivateStation();
    w32SetMessageBoxHandler(noBox);
    WNDCLASSA wc{};
    wc.lpfnWndProc = peerProc;
    wc.lpszClassName = "zaFuzzClientPeer";
    RegisterClassA(&wc);
    peer = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           nullptr);
    if (!peer) {
        std::fprintf(stderr, "client_packets: cannot create the peer window\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 7)
        return 0;
    // A packet may legitimately end the window (a carried WM_CLOSE, say):
    // start again with a new client then.
    if (!client || !IsWindow(client->getMessageWindow()))
        client = std::make_unique<kxInfodriver>(&recorder, "kxInfodriver");
    uint32_t dwData;
    std::memcpy(&dwData, data, 4);
    const HWND own = client->getMessageWindow();
    const uint16_t other = static_cast<uint16_t>(data[5] | data[6] << 8);
    const HWND sender = data[4] == 0   ? peer
                        : data[4] == 1 ? own
                                       : reinterpret_cast<HWND>(static_cast<uintptr_t>(other));
    const size_t dataSize = size - 7;
    uint8_t *copy = dataSize ? new uint8_t[dataSize] : nullptr;
    if (dataSize)
        std::memcpy(copy, data + 7, dataSize);
    COPYDATASTRUCT packet;
    packet.dwData = dwData;
    packet.cbData = static_cast<DWORD>(dataSize);
    packet.lpData = copy;

    SendMessageA(own, WM_COPYDATA, reinterpret_cast<WPARAM>(sender),
                 reinterpret_cast<LPARAM>(&packet));
    delete[] copy;
    while (w32DispatchPending() > 0) {
    }
    if (!IsWindow(own))
        return 0;
    // One packet queues at most one event; nothing may pile up.
    if (client->getEventQueue().size() > 1) {
        std::fprintf(stderr, "client_packets: %zu events left queued\n",
                     client->getEventQueue().size());
        std::abort();
    }
    // Whatever the packet did, the window still finds its client.
    if (SendMessageA(own, IFD_ASK_FLAG_SET, 0, 0) != 1) {
        std::fprintf(stderr, "client_packets: the client no longer answers\n");
        std::abort();
    }
    return 0;
}
