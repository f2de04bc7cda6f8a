// Whom a broadcast reaches: HWND_TOPMOST as a target broadcasts as
// HWND_BROADCAST does; a window made with a parent but without WS_CHILD, or
// with WS_CHILD | WS_POPUP, is an owned top-level window, so broadcasts
// reach it and FindWindowA finds it; child and message-only windows get
// nothing. FindWindowA finds message-only windows too, after the top-level
// ones, but never children.
#include "conformance.h"

#include <map>
#include <string>

using namespace conformance_test;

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
    HWND top, owned, child, messageOnly, childPopup;
};

HWND make(const char *name, DWORD style, HWND parent)
{
    return CreateWindowExA(0, "conformance_targets", name, style, 0, 0, 0, 0, parent, nullptr,
                           nullptr, nullptr);
}

void report(const char *what, LRESULT result, const Windows &w)
{
    say("%s -> %ld; reached: top-level %d, owned %d, child %d, message-only %d, child-popup %d\n",
        what, static_cast<long>(result), got[w.top], got[w.owned], got[w.child], got[w.messageOnly],
        got[w.childPopup]);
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
    w.childPopup = make("targets child-popup", WS_CHILD | WS_POPUP, w.top);
    if (!w.top || !w.owned || !w.child || !w.messageOnly || !w.childPopup) {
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

    const struct {
        const char *name;
        HWND window;
    } finds[] = {
        {"targets top", w.top},
        {"targets owned", w.owned},
        {"targets child", w.child},
        {"targets message-only", w.messageOnly},
        {"targets child-popup", w.childPopup},
    };
    for (const auto &f : finds) {
        for (const char *cls : {"conformance_targets", static_cast<const char *>(nullptr)}) {
            HWND found = FindWindowA(cls, f.name);
            say("FindWindowA(%s, \"%s\") -> %s\n", cls ? "the class" : "null", f.name,
                found == f.window ? "that window"
                : found           ? "another window"
                                  : "none");
        }
    }
    // A message-only window and a top-level window of one name: the
    // top-level one comes first, whichever was made first.
    HWND sameNameMessage = make("targets same name", 0, HWND_MESSAGE);
    HWND sameNameTop = make("targets same name", 0, nullptr);
    HWND found = FindWindowA(nullptr, "targets same name");
    say("FindWindowA of a name both have -> %s\n", found == sameNameTop ? "the top-level window"
                                                   : found == sameNameMessage
                                                       ? "the message-only window"
                                                       : "none");
    DestroyWindow(sameNameTop);
    DestroyWindow(sameNameMessage);
    DestroyWindow(w.childPopup);
    DestroyWindow(w.messageOnly);
    DestroyWindow(w.child);
    DestroyWindow(w.owned);
    DestroyWindow(w.top);
    return 0;
}

} // namespace

CONFORMANCE_SCENARIO(broadcast_targets, broadcastTargetsMain, nullptr);
