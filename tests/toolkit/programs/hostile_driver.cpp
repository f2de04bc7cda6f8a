// The robustness tests' own driver: the toolkit's fake driver window, which
// the client's dravlet32 finds for the device on the command line, accepting
// the registration and answering the handshake with defaults; on request it
// floods the registered client or sends it malformed packets.
// Usage: hostile_driver DEVICE
#include "kxInfodriverProtocol.h"
#include "za_test/hostile_driver.h"
#include "za_test/malformed_packets.h"

#include "za_test/fake_driver.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace za_test::hostile_driver;
using za_test::FakeDriver;

namespace {

// Every tenth message is a text message, the others slot notifications;
// each carries its sequence number. Returns how many the client accepted.
LRESULT flood(FakeDriver &driver, int count)
{
    const std::string device = std::to_string(driver.device());
    LRESULT accepted = 0;
    for (int seq = 0; seq < count; ++seq) {
        if (seq % 10 == 9) {
            const std::string text = "x " + device + " " + std::to_string(floodWorkstation) +
                                     " seq" + std::to_string(seq) + " " +
                                     std::to_string(floodNumber) + " a b";
            accepted += driver.sendThroughBridge(IFD_TEXT_MESSAGE, 0, text) == 1;
        } else {
            accepted += driver.sendThroughBridge(IFD_SLOT_NOTIFY,
                                                 static_cast<WPARAM>(seq % 30000 + 1),
                                                 "n" + std::to_string(seq)) == 1;
        }
    }
    return accepted;
}

LRESULT sendMalformed(FakeDriver &driver, size_t row)
{
    if (row >= sizeof malformedPackets / sizeof malformedPackets[0])
        return -1;
    const MalformedPacket &p = malformedPackets[row];
    return driver.sendPacket(p.dwData, p.data);
}

} // namespace

int main(int argc, char **argv)
{
    const int device = argc == 2 ? std::atoi(argv[1]) : 0;
    if (device <= 0) {
        std::fprintf(stderr, "usage: hostile_driver DEVICE\n");
        return 2;
    }
    FakeDriver driver(device);
    if (!driver.window()) {
        std::fprintf(stderr, "hostile_driver: cannot create the driver window\n");
        return 1;
    }
    // The limits are answered 0: the client's defaults.
    driver.answer(IFD_REGISTER_COPYDATA, 1);
    driver.answer(IFD_REGISTER_LIBRARY, 1);
    driver.answer(IFD_QUERY_STATUS, 1);
    driver.answerWith(floodRequest, [&driver](const FakeDriver::Received &m) {
        return flood(driver, static_cast<int>(m.wParam));
    });
    driver.answerWith(malformedRequest, [&driver](const FakeDriver::Received &m) {
        return sendMalformed(driver, static_cast<size_t>(m.wParam));
    });
    // The client's unregistration ends the peer.
    driver.answerWith(IFD_UNREGISTER, [](const FakeDriver::Received &) {
        PostQuitMessage(0);
        return LRESULT(1);
    });
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    return 0;
}
