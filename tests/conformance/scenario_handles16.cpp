// Window handles cut to their low 16 bits (as the protocol carries them)
// still reach the window, in this process and in another; other high bits
// do not.
#include "conformance.h"

#include "peer_link.h"

using namespace conformance_test;

namespace {

enum : UINT { MSG_ADD = WM_USER + 1 };

bool add(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result)
{
    if (msg != MSG_ADD)
        return false;
    *result = static_cast<LRESULT>(wParam + lParam);
    return true;
}

void probe(const char *what, HWND window)
{
    SetLastError(0);
    LRESULT sent = SendMessageA(window, MSG_ADD, 40, 2);
    DWORD error = GetLastError();
    say("%s: IsWindow %d, send -> %ld, error %lu\n", what, IsWindow(window) ? 1 : 0,
        static_cast<long>(sent), static_cast<unsigned long>(error));
}

// The same low 16 bits under high bits that name no window: neither zero
// nor 0xFFFF, and not the window's own.
HWND otherHighBits(HWND window)
{
    DWORD value = handleValue(window);
    DWORD high = value >> 16;
    for (DWORD step = 1;; ++step) {
        DWORD candidate = (high + step) & 0xFFFF;
        if (candidate != 0 && candidate != 0xFFFF)
            return handleFrom((candidate << 16) | (value & 0xFFFF));
    }
}

int handles16Main(const std::vector<std::string> &)
{
    PeerLink link;
    if (!link.start("handles16", add))
        return 1;
    const struct {
        const char *whose;
        HWND window;
    } windows[] = {{"own window", link.mainWindow()}, {"other process's window", link.peerWindow()}};
    for (const auto &w : windows) {
        DWORD low = handleValue(w.window) & 0xFFFF;
        say("%s: low 16 bits usable %d\n", w.whose, low != 0 && low != 0xFFFF ? 1 : 0);
        std::string what = std::string(w.whose) + ", full handle";
        probe(what.c_str(), w.window);
        what = std::string(w.whose) + ", low 16 bits";
        probe(what.c_str(), handleFrom(low));
        what = std::string(w.whose) + ", other high bits";
        probe(what.c_str(), otherHighBits(w.window));
        SetLastError(0);
        BOOL posted = PostMessageA(handleFrom(low), MSG_ADD, 0, 0);
        say("%s, post to the low 16 bits -> %d, error %lu\n", w.whose, posted ? 1 : 0,
            static_cast<unsigned long>(GetLastError()));
    }
    pumpUntil([] { return false; }, 50);
    say("peer exit code %d\n", link.finish());
    return 0;
}

int handles16Peer(const std::vector<std::string> &args)
{
    return runPeer(args, add);
}

} // namespace

CONFORMANCE_SCENARIO(handles16, handles16Main, handles16Peer);
