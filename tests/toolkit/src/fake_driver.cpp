/*
 * Stands in for a driver's window under the driver class and a per-device name, logging every
 * message that reaches it and replying from per-message answers. Messages arrive three ways: as a
 * library packet in WM_COPYDATA, which vezovo32CheckPacket unpacks; as a bridge packet, which
 * bridgeReceive replays to this same window while replaying is set; or directly at WM_USER or
 * above. Each path ends in take(), which stamps the arrival time, learns the client window from a
 * registration for this device, logs the message, notifies observe and onReceive, and returns the
 * answer. sendThroughBridge and sendPacket target client_, which only take() sets.
 */
#include "za_test/fake_driver.h"

#include <cstdint>
#include <utility>

#include "infodriver_window_name.h"
#include "kxInfodriverProtocol.h"
#include "vezovo32_packet.h"
#include "vornwm32.h"

namespace za_test {

namespace {

void registerClassOnce(WNDPROC procedure)
{
    // The static's initializer runs once per process, so later FakeDrivers reuse the class, and a
    // failed registration is not retried.
    static const bool registered = [procedure] {
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = procedure;
        windowClass.cbWndExtra = sizeof(void *);
        windowClass.lpszClassName = INFODRIVER_WINDOW_CLASS;
        return RegisterClassA(&windowClass) != 0;
    }();
    (void)registered;
}

// The protocol carries window handles in their low 16 bits.
HWND low16(WPARAM value)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(value & 0xFFFF));
}

bool isRegistration(UINT msg)
{
    return msg == IFD_REGISTER_COPYDATA || msg == IFD_REGISTER_LIBRARY;
}

} // namespace

FakeDriver::FakeDriver(int device, Observer observer)
    : device_(device),
      observe(std::move(observer))
{
    registerClassOnce(procedure);
    char name[INFODRIVER_WINDOW_NAME_SIZE];
    handle = CreateWindowExA(0, INFODRIVER_WINDOW_CLASS, infodriverWindowName(name, device), 0, 0,
                             0, 0, 0, nullptr, nullptr, nullptr, this);
}

FakeDriver::~FakeDriver()
{
    destroy();
}

void FakeDriver::destroy()
{
    if (handle)
        DestroyWindow(handle);
    handle = nullptr;
}

void FakeDriver::answer(UINT msg, LRESULT value)
{
    answers[msg] = [value](const Received &) { return value; };
}

void FakeDriver::answerWith(UINT msg, Answer compute)
{
    answers[msg] = std::move(compute);
}

LRESULT FakeDriver::sendThroughBridge(UINT msg, WPARAM wParam, const std::string &text)
{
    // The buffer is zero-filled and the copy holds one byte back, so the text always ends in NUL;
    // longer text is cut to bridgeTextSize - 1 bytes.
    char buffer[bridgeTextSize] = {};
    text.copy(buffer, sizeof buffer - 1);
    return bridgeSend(handle, client_, msg, wParam, reinterpret_cast<LPARAM>(buffer), 0, 1);
}

LRESULT FakeDriver::sendPacket(ULONG_PTR dwData, const std::string &bytes)
{
    std::string copy = bytes; // the receiver gets a pointer it must not write through
    COPYDATASTRUCT packet;
    packet.dwData = dwData;
    packet.cbData = static_cast<DWORD>(copy.size());
    packet.lpData = copy.empty() ? nullptr : &copy[0];
    return SendMessageA(client_, WM_COPYDATA, reinterpret_cast<WPARAM>(handle),
                        reinterpret_cast<LPARAM>(&packet));
}

LRESULT CALLBACK FakeDriver::procedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCCREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto *fake = reinterpret_cast<FakeDriver *>(GetWindowLongPtrA(window, 0));
    if (!fake)
        return DefWindowProcA(window, msg, wParam, lParam);
    return fake->handle_(window, msg, wParam, lParam);
}

LRESULT FakeDriver::handle_(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COPYDATA) {
        // The time is stamped before the replay, because the replayed message reaches handle_
        // again and take() reads arrivedAt there.
        arrivedAt = clock ? clock() : 0;
        const auto *packet = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        Vezovo32Message carried;
        // A null result means the packet passed the check and its message was unpacked into
        // carried; anything else is treated as a bridge packet.
        if (packet && vezovo32CheckPacket(packet, &carried) == nullptr)
            return take(Received{carried.msg, carried.wParam, 0, carried.text, "library"});
        // A bridge packet: the bridge replays it to this window, which
        // records it below, and sends the reply.
        replaying = true;
        bridgeReceive(window, low16(wParam), packet);
        replaying = false;
        return 1;
    }
    // The first message after a bridge packet is its replay. The flag is dropped at once so that
    // later messages take the normal paths; lParam then points at the replayed text.
    if (replaying) {
        replaying = false;
        const char *text = reinterpret_cast<const char *>(lParam);
        return take(Received{msg, wParam, lParam, text ? text : "", "bridge"});
    }
    if (msg < WM_USER)
        return DefWindowProcA(window, msg, wParam, lParam); // the system's own messages
    arrivedAt = clock ? clock() : 0;
    return take(Received{msg, wParam, lParam, "", "direct"});
}

LRESULT FakeDriver::take(Received message)
{
    message.at = arrivedAt;
    // Only a registration whose lParam names this device sets the client. For example, device 2
    // registering with wParam 0x12340005 gives client window 0x0005.
    if (isRegistration(message.msg) && static_cast<int>(message.lParam) == device_)
        client_ = low16(message.wParam);
    received.push_back(message);
    if (observe)
        observe(device_, message);
    if (onReceive)
        onReceive(message);
    const auto found = answers.find(message.msg);
    // Unanswered messages return 0. answer() stores a constant, while answerWith() computes the
    // reply from the logged message.
    return found == answers.end() ? 0 : found->second(message);
}

} // namespace za_test
