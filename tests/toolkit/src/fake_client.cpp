/*
 * Gives tests a message-only window that logs each message at or above WM_USER into received,
 * calls during with its number and returns the value set in answers, or 0 when none is set;
 * WM_COPYDATA goes to bridgeReceive instead. The object pointer travels through CreateWindowExA's
 * create parameter into the window's extra slot. destroy() clears that slot before destroying the
 * window, so any message that still arrives falls back to DefWindowProcA.
 */
#include "za_test/fake_client.h"

#include "kxInfodriverProtocol.h"
#include "vornwm32.h"

namespace za_test {

namespace {
const char *const className = "standinTestFakeClient";
}

FakeClient::FakeClient()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = sizeof(void *);
    wc.lpszClassName = className;
    RegisterClassA(&wc); // once per process; later calls fail harmlessly
    window_ = CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, this);
}

FakeClient::~FakeClient()
{
    destroy();
}

void FakeClient::destroy()
{
    if (window_ != nullptr && IsWindow(window_)) {
        SetWindowLongPtrA(window_, 0, 0);
        DestroyWindow(window_);
    }
}

LRESULT CALLBACK FakeClient::proc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE)
        SetWindowLongPtrA(window, 0,
                          reinterpret_cast<LONG_PTR>(
                              reinterpret_cast<CREATESTRUCTA *>(lParam)->lpCreateParams));
    if (msg == WM_COPYDATA) {
        // The sender's handle travels in wParam's low 16 bits, so only those are passed on.
        bridgeReceive(window, reinterpret_cast<HWND>(wParam & 0xFFFF),
                      reinterpret_cast<const COPYDATASTRUCT *>(lParam));
        return 1;
    }
    auto *self = reinterpret_cast<FakeClient *>(GetWindowLongPtrA(window, 0));
    if (self == nullptr || msg < WM_USER)
        return DefWindowProcA(window, msg, wParam, lParam);
    Received r{msg, wParam, {}};
    // Only these two messages carry text; for any other message r.text stays empty.
    if ((msg == IFD_SLOT_NOTIFY || msg == IFD_TEXT_MESSAGE) && lParam != 0)
        r.text = reinterpret_cast<const char *>(lParam);
    self->received.push_back(r);
    if (self->during)
        self->during(msg);
    auto it = self->answers.find(msg);
    return it == self->answers.end() ? 0 : it->second;
}

} // namespace za_test
