/*
 * A fake infodriver window records each application message that reaches it, in the shared
 * timeline and in received, then answers from a per-message table. The constructor passes this to
 * CreateWindowExA. The static procedure stores that pointer in the window's extra slot at
 * WM_NCCREATE and routes later messages to handle_. WM_COPYDATA packets are unwrapped first.
 * Library packets are decoded directly. Anything else goes to bridgeReceive, whose replay comes
 * back into handle_ while replaying is set and is recorded as a bridge message.
 */
#include "fake_driver.h"

#include <cstdint>

#include "infodriver_window_name.h"
#include "vezovo32_packet.h"
#include "vornwm32.h"

namespace itest {

namespace {

// The static initializer runs once per process, so the first caller's procedure is the one every
// fake window uses. cbWndExtra reserves the single pointer slot read at index 0 in procedure.
void registerClassOnce(WNDPROC procedure)
{
    static const bool registered = [procedure] {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = procedure;
        windowClass.cbWndExtra = sizeof(void *);
        windowClass.lpszClassName = INFODRIVER_WINDOW_CLASS;
        return RegisterClassA(&windowClass) != 0;
    }();
    (void)registered;
}

// For a direct message the raw lParam is printed. For a packet the carried text is printed in
// quotes and the carrier is named, as in `... ("text") via bridge`.
std::string entryOf(int device, const Received &message)
{
    std::string entry = "driver" + std::to_string(device) + " <- " + messageName(message.msg) +
                        "(" + hex(message.wParam) + ", ";
    if (message.carrier == "direct")
        return entry + std::to_string(message.lParam) + ")";
    return entry + "\"" + message.text + "\") via " + message.carrier;
}

} // namespace

FakeDriver::FakeDriver(int device, Timeline &timeline) : device(device), timeline(timeline)
{
    registerClassOnce(procedure);
    char name[INFODRIVER_WINDOW_NAME_SIZE];
    // this becomes lpCreateParams, which procedure picks up at WM_NCCREATE.
    handle = CreateWindowExA(0, INFODRIVER_WINDOW_CLASS, infodriverWindowName(name, device), 0, 0,
                             0, 0, 0, nullptr, nullptr, nullptr, this);
}

FakeDriver::~FakeDriver()
{
    destroy();
}

// handle is nulled so that a second call, including the one from the destructor after a test's own
// destroy(), does nothing.
void FakeDriver::destroy()
{
    if (handle)
        DestroyWindow(handle);
    handle = nullptr;
}

LRESULT CALLBACK FakeDriver::procedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Messages that arrive before WM_NCCREATE find a zero slot and get default handling.
    auto *fake = reinterpret_cast<FakeDriver *>(GetWindowLongPtrA(window, 0));
    if (!fake)
        return DefWindowProcA(window, msg, wParam, lParam);
    return fake->handle_(window, msg, wParam, lParam);
}

LRESULT FakeDriver::handle_(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COPYDATA) {
        const auto *packet = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        Vezovo32Message carried;
        // A null result from the check means a valid library packet; its decoded message is
        // recorded with lParam 0.
        if (packet && vezovo32CheckPacket(packet, &carried) == nullptr)
            return take(Received{carried.msg, carried.wParam, 0, carried.text, "library"});
        // A bridge packet: let the bridge replay it to this window, which
        // records it below, and send the reply.
        replaying = true;
        // The sender window is rebuilt from the low 16 bits of wParam. The flag is set only around
        // this call, so only the message replayed inside it is taken as bridge-carried.
        bridgeReceive(window, reinterpret_cast<HWND>(static_cast<uintptr_t>(wParam & 0xFFFF)),
                      packet);
        replaying = false;
        return 1;
    }
    if (replaying) {
        // Cleared at once, so only the first message of the replay is recorded as bridge; its
        // lParam is read as the text.
        replaying = false;
        const char *text = reinterpret_cast<const char *>(lParam);
        return take(Received{msg, wParam, lParam, text ? text : "", "bridge"});
    }
    // System messages are neither recorded nor answered from the table.
    if (msg < WM_USER)
        return DefWindowProcA(window, msg, wParam, lParam); // the system's own messages
    return take(Received{msg, wParam, lParam, "", "direct"});
}

LRESULT FakeDriver::take(Received message)
{
    received.push_back(message);
    timeline.add(entryOf(device, message));
    // onReceive runs before the lookup, so a test can send back to the client while the client is
    // still waiting in SendMessage.
    if (onReceive)
        onReceive(message);
    // Messages with no value set by answer() get 0.
    const auto found = answers.find(message.msg);
    return found == answers.end() ? 0 : found->second;
}

} // namespace itest
