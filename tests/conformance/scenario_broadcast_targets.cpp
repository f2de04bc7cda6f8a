// Whom a broadcast reaches: HWND_TOPMOST as a target broadcasts as
// HWND_BROADCAST does; a window made with a parent but without WS_CHILD is
// an owned top-level window, so broadcasts reach it and FindWindowA finds
// it; child and message-only windows get nothing.
#include "conformance.h"

#include <map>
#include <string>

using namespace conformance;

namespace {

const UINT kNumber = 0xC0DE; // in the registered range, which broadcasts carry
const WPARAM kMagic = 0x5A18;

std::map<HWND, int> got;

LRESULT CALLBACK countProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == kNumber && wParam == kMagic) {
        ++got[window];
        return 0;
    }
    return DefWindowProcA(window, msg, wParam, lParam);
}

struct Windows {
    HWND top, owned, child, messageOnly;
};

HWND make(const char *name, DWORD style, HWND parent)
{
    return CreateWindowExA(0, "conformance_targets", name, style, 0, 0, 0, 0, parent, nullptr,
                           nullptr, nullptr);
}

void report(const char *what, LRESULT result, const Windows &w)
{
    say("%s -> %ld; reached: top-level %d, owned %d, child %d, message-only %d\n", what,
        static_cast<long>(result), got[w.top], got[w.owned], got[w.child], got[w.messageOnly]);
    got.clear();
}

void pumpPosted()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
}

int broadcastTargetsMain(const std::vector<std::string> &)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = countProc;
    wc.lpszClassName = "conformance_targets";
    RegisterClassA(&wc);
    Windows w{};
    w.top = make("targets top", 0, nullptr);
    w.owned = make("targets owned", 0, w.top);
    w.child = make("targets child", WS_CHILD, w.top);
    w.messageOnly = make("targets message-only", 0, HWND_MESSAGE);
    if (!w.top || !w.owned || !w.child || !w.messageOnly) {
        say("cannot create the windows (error %lu)\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    report("SendMessageA(HWND_BROADCAST)", SendMessageA(HWND_BROADCAST, kNumber, kMagic, 0), w);
    report("SendMessageA(HWND_TOPMOST)", SendMessageA(HWND_TOPMOST, kNumber, kMagic, 0), w);
    DWORD_PTR result = 0;
    report("SendMessageTimeoutA(HWND_TOPMOST)",
           SendMessageTimeoutA(HWND_TOPMOST, kNumber, kMagic, 0, SMTO_NORMAL, 5000, &result), w);
    BOOL posted = PostMessageA(HWND_TOPMOST, kNumber, kMagic, 0);
    pumpPosted();
    report("PostMessageA(HWND_TOPMOST)", posted, w);

    const char *names[] = {"targets top", "targets owned", "targets child"};
    HWND expected[] = {w.top, w.owned, w.child};
    for (int i = 0; i < 3; ++i) {
        HWND found = FindWindowA("conformance_targets", names[i]);
        say("FindWindowA \"%s\" -> %s\n", names[i],
            found == expected[i] ? "that window"
            : found              ? "another window"
                                 : "none");
    }
    DestroyWindow(w.messageOnly);
    DestroyWindow(w.child);
    DestroyWindow(w.owned);
    DestroyWindow(w.top);
    return 0;
}

} // namespace

CONFORMANCE_SCENARIO(broadcast_targets, broadcastTargetsMain, nullptr);
