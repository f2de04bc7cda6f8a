/*
 * When the peer environment variable is "serve", a constructor that runs before main turns the
 * process into the bridge peer; any other value exits with 99. serve makes an answering window,
 * whose handler implements the header's message numbers, and a silent one, prints both handles in
 * hex on one line and pumps messages until QUIT posts the quit message. The handler reaches its
 * own window's packet record through self, which is set right after construction and before the
 * loop dispatches anything.
 */
#include "bridge_peer.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "bridge_window.h"
#include "vornwm32.h"

namespace bridge_peer {
namespace {

// Seconds after which a peer that was never told to quit ends itself, so a
// failed test never leaves it behind.
constexpr unsigned watchdogSeconds = 60;

// Prints the header fields, then hex for at most the first 32 bytes: 40 bytes of data give 64 hex
// digits.
std::string describe(const PacketRecord &packet)
{
    char head[64];
    std::snprintf(head, sizeof head, "dw=%08x cb=%u data=", packet.dwData, packet.cbData);
    std::string text = head;
    for (size_t i = 0; i < packet.data.size() && i < 32; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(packet.data[i]));
        text += hex;
    }
    return text;
}

int serve()
{
    // SIGALRM's default action ends the process if QUIT never comes.
    alarm(watchdogSeconds);
    BridgeWindow *self = nullptr;
    BridgeWindow answering([&self](UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
        char *text = reinterpret_cast<char *>(lParam);
        switch (msg) {
        case REPORT: {
            const auto &packets = self->packets();
            const std::string report =
                packets.size() >= 2 ? describe(packets[packets.size() - 2]) : "none";
            std::snprintf(text, bridgeTextSize, "%s", report.c_str());
            return REPORT;
        }
        case RETURN_NUMBER:
            // Keeps the low 32 bits and reads them as signed, so 0xFFFFFFFF comes back as -1.
            return static_cast<int32_t>(static_cast<uint32_t>(lParam));
        case FILL:
            std::memset(text, 'F', bridgeTextSize);
            return bridgeTextSize;
        case UPPER:
            for (char *c = text; *c; ++c)
                *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
            return static_cast<LRESULT>(std::strlen(text));
        case QUIT:
            PostQuitMessage(0);
            return 1;
        default:
            return 0;
        }
    });
    self = &answering;
    BridgeWindow silent({}, false);

    std::printf("%lx %lx\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(answering.hwnd())),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(silent.hwnd())));
    std::fflush(stdout);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

// Runs before main(), so the peer never enters GoogleTest.
__attribute__((constructor)) void runPeer()
{
    const char *mode = std::getenv(modeVariable);
    if (!mode)
        return;
    // _exit skips static destructors and atexit handlers, so nothing of the test program's
    // teardown runs in the peer.
    _exit(std::strcmp(mode, "serve") == 0 ? serve() : 99);
}

} // namespace
} // namespace bridge_peer
