/*
 * Gives each BridgeWindow a message-only window of one shared class and routes that class's
 * messages to the owning object through a table keyed by window handle. The constructor registers
 * the class on first use and then adds the table entry; the destructor removes the entry before
 * destroying the window. Every WM_COPYDATA is recorded first and then passed to bridgeReceive, but
 * only by windows that answer the bridge. Other messages go to the handler, or to DefWindowProcA
 * when there is none.
 */
#include "za_test/bridge_window.h"

#include <map>
#include <stdexcept>

#include "vornwm32.h"

namespace za_test {

namespace {

const char className[] = "vornwm32TestWindow";

std::map<HWND, BridgeWindow *> &windows()
{
    static std::map<HWND, BridgeWindow *> table;
    return table;
}

void registerClassOnce(WNDPROC procedure)
{
    static bool registered = false;
    if (registered)
        return;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = procedure;
    wc.lpszClassName = className;
    if (!RegisterClassA(&wc))
        throw std::runtime_error("RegisterClassA failed");
    registered = true;
}

} // namespace

BridgeWindow::BridgeWindow(Handler handler, bool answersBridge)
    : handler(std::move(handler)),
      answersBridge(answersBridge)
{
    registerClassOnce(&BridgeWindow::procedure);
    window =
        CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!window)
        throw std::runtime_error("CreateWindowExA failed");
    // The entry is added only after CreateWindowExA returns, so the messages sent during creation
    // do not reach handle.
    windows()[window] = this;
}

BridgeWindow::~BridgeWindow()
{
    windows().erase(window);
    DestroyWindow(window);
}

HWND BridgeWindow::shortHandle() const
{
    // Keeps only the low 16 bits, so a handle of 0x12345 gives 0x2345.
    return reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(window) & 0xFFFF);
}

LRESULT CALLBACK BridgeWindow::procedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    const auto found = windows().find(window);
    if (found == windows().end())
        return DefWindowProcA(window, msg, wParam, lParam);
    return found->second->handle(msg, wParam, lParam);
}

LRESULT BridgeWindow::handle(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COPYDATA) {
        const auto *packet = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        PacketRecord record{
            static_cast<uint32_t>(packet->dwData), packet->cbData, {}, InSendMessage() != FALSE};
        if (packet->lpData)
            record.data.assign(static_cast<const char *>(packet->lpData), packet->cbData);
        received.push_back(record);
        // A window that does not answer the bridge still records the packet, but returns 0 and
        // never calls bridgeReceive.
        if (!answersBridge)
            return 0;
        // The sender is rebuilt from the low 16 bits of wParam, the same truncation shortHandle
        // applies.
        const HWND sender = reinterpret_cast<HWND>(wParam & 0xFFFF);
        bridgeReceive(window, sender, packet);
        return 1;
    }
    if (handler)
        return handler(msg, wParam, lParam);
    return DefWindowProcA(window, msg, wParam, lParam);
}

} // namespace za_test
