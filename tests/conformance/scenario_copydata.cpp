// WM_COPYDATA between processes in several sizes, up to 64 MiB, each
// answered by a WM_COPYDATA sent back while the first one is still under way.
// Each send is bounded, so that a system that never delivers a copy prints
// so instead of hanging the scenario.
#include "conformance.h"

#include "peer_link.h"

#include <stdio.h>
#include <string.h>

using namespace conformance_test;

namespace {

// Builds a 32-bit hash by XOR-ing in each byte and then multiplying, with the product wrapping at
// 2^32; an empty input gives the starting value. Both processes use it to compare the bytes.
uint32_t checksum(const void *data, size_t size)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) {
        hash ^= static_cast<const unsigned char *>(data)[i];
        hash *= 16777619u;
    }
    return hash;
}

// The sizes run from empty to 64 MiB, and 1048576 and 1048577 differ by a single byte.
const size_t sizes[] = {0, 1, 300, 4096, 65536, 1048576, 1048577, 16777216, 67108864};
// Far longer than any copy takes: a bound, not a speed check.
const UINT sendBoundMs = 15000;

int copyDataMain(const std::vector<std::string> &)
{
    std::string reply;
    bool replyFromPeer = false;
    PeerLink link;
    // This handler runs for the peer's reply, which is sent while the main process is still inside
    // its own SendMessageTimeoutA.
    Handler handler = [&](HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result) {
        if (msg != WM_COPYDATA)
            return false;
        const COPYDATASTRUCT *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        // The bytes are copied out at once, because a WM_COPYDATA payload is valid only while the
        // message is being handled.
        reply.assign(static_cast<const char *>(cds->lpData), cds->cbData);
        // wParam carries the sending window as a 32-bit number, which shows whether the reply came
        // from the peer.
        replyFromPeer = handleFrom(static_cast<DWORD>(wParam)) == link.peerWindow();
        *result = 77;
        return true;
    };
    if (!link.start("copydata", handler))
        return 1;

    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        std::string data(sizes[i], '\0');
        for (size_t j = 0; j < data.size(); ++j)
            data[j] = static_cast<char>((j * 7 + i) & 0xFF);
        COPYDATASTRUCT cds;
        // dwData differs for each size: i = 4 gives 0x5EED0004.
        cds.dwData = 0x5EED0000u + i;
        cds.cbData = static_cast<DWORD>(data.size());
        // An empty payload is sent as a null pointer, which the peer reports as "lpData null".
        cds.lpData = data.empty() ? nullptr : &data[0];
        reply.clear();
        // Both are reset so that a reply left over from the previous size cannot be counted again.
        replyFromPeer = false;
        DWORD_PTR result = 0;
        SetLastError(0);
        // The send returns 0 when the message is not delivered within the bound; otherwise result
        // holds the peer's answer, 1 or 2.
        LRESULT sent = SendMessageTimeoutA(link.peerWindow(), WM_COPYDATA,
                                           static_cast<WPARAM>(handleValue(link.mainWindow())),
                                           reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, sendBoundMs,
                                           &result);
        char outcome[48];
        if (sent)
            snprintf(outcome, sizeof outcome, "%ld", static_cast<long>(result));
        else
            snprintf(outcome, sizeof outcome, "not delivered (error %lu)",
                     static_cast<unsigned long>(GetLastError()));
        char expected[16];
        snprintf(expected, sizeof expected, "%08lx",
                 static_cast<unsigned long>(checksum(data.data(), data.size())));
        // The peer writes "sum %08lx" into its reply, so finding the same eight hex digits there
        // confirms that the bytes arrived intact.
        bool sumMatches = reply.find(expected) != std::string::npos;
        say("%lu bytes -> %s; reply (from the peer %d): %s%s\n",
            static_cast<unsigned long>(sizes[i]), outcome, replyFromPeer ? 1 : 0, reply.c_str(),
            sumMatches ? " (sum matches)" : " (SUM DIFFERS)");
    }
    say("peer exit code %d\n", link.finish());
    return 0;
}

int copyDataPeer(const std::vector<std::string> &args)
{
    HWND main = mainWindowOf(args);
    HWND self = nullptr;
    Handler handler = [main, &self](HWND window, UINT msg, WPARAM wParam, LPARAM lParam,
                                    LRESULT *result) {
        if (msg != WM_COPYDATA)
            return false;
        // The receiving window is recorded so that the reply can name it as its sender in wParam.
        self = window;
        const COPYDATASTRUCT *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        // snprintf cuts the text off at 159 characters, and cbData below counts only what was
        // written.
        char text[160];
        snprintf(text, sizeof text, "size %lu sum %08lx dwData %lx lpData %s from the main window %d",
                 static_cast<unsigned long>(cds->cbData),
                 static_cast<unsigned long>(cds->lpData ? checksum(cds->lpData, cds->cbData)
                                                        : checksum("", 0)),
                 static_cast<unsigned long>(cds->dwData), cds->lpData ? "set" : "null",
                 handleFrom(static_cast<DWORD>(wParam)) == main ? 1 : 0);
        COPYDATASTRUCT answer;
        answer.dwData = 1;
        answer.cbData = static_cast<DWORD>(strlen(text));
        answer.lpData = text;
        // This nested send reaches the main window while the main process's send is still under
        // way.
        LRESULT back = SendMessageA(main, WM_COPYDATA, static_cast<WPARAM>(handleValue(self)),
                                    reinterpret_cast<LPARAM>(&answer));
        *result = back == 77 ? 1 : 2;
        return true;
    };
    return runPeer(args, handler);
}

} // namespace

CONFORMANCE_SCENARIO(copydata, copyDataMain, copyDataPeer);
