// Attaching to an infodriver and leaving it again.
#include "kxInfodriver.h"

#include <climits>
#include <cstdint>

#include "dravlet32.h"
#include "handleLine.h"

namespace {

// Protocol answers are 32-bit values, whatever the width of LRESULT.
int32_t answer32(LRESULT result)
{
    return static_cast<int32_t>(static_cast<uint32_t>(result));
}

int32_t orDefault(LRESULT result, int32_t fallback)
{
    const int32_t value = answer32(result);
    return value == 0 ? fallback : value;
}

int stateFromStatus(LRESULT result)
{
    switch (answer32(result)) {
    case 1:
        return 1;
    case 2:
    case 3:
        return 2;
    default:
        return 0;
    }
}

} // namespace

bool kxInfodriver::connect(int newDevice, int mode, int /*reserved*/)
{
    // Leave a living earlier driver first, under the old device number.
    if (driverWindow && IsWindow(driverWindow))
        disconnect();

    device = newDevice;
    transportMode = mode;
    driverWindow = nullptr;
    goneReported = false; // a new driver, whose going has not been told
    driverWindow = lookUpDriverWindow(device);

    const HWND target = driverWindow ? driverWindow : HWND_BROADCAST;
    // Handles travel as their low 16 bits.
    const WPARAM self = reinterpret_cast<uintptr_t>(messageWindow) & 0xFFFF;
    if (mode == 1)
        SendMessageA(target, IFD_REGISTER_COPYDATA, self, device);
    else if (mode == 2)
        SendMessageA(target, IFD_REGISTER_LIBRARY, self, device);

    // The driver may have named its window during the registration.
    if (!driverWindow)
        return true;

    askLimits();
    if (callback)
        callback->onConnected(device);
    askStatus();
    return false;
}

bool kxInfodriver::disconnect()
{
    driverState = 0;
    if (!driverWindow || !IsWindow(driverWindow))
        return true;
    SendMessageA(driverWindow, IFD_UNREGISTER, 0, device);
    driverWindow = nullptr;
    transportMode = 0;
    goneReported = true;
    if (callback)
        callback->onDisconnected(device);
    return false;
}

// A driver that dies without its closing notice (killed) leaves a window
// handle that reaches nothing; the application hears of it as of a closing
// driver, once, when a write finds the window gone. The fields stay as they
// are, as after the closing notice, until the application disconnects.
void kxInfodriver::reportDriverGone()
{
    if (goneReported || !driverWindow || IsWindow(driverWindow))
        return;
    goneReported = true;
    if (callback)
        callback->onDisconnected(device);
}

HWND kxInfodriver::lookUpDriverWindow(int forDevice)
{
    const HMODULE library = LoadLibraryA("dravlet32.dll");
    if (!library)
        return nullptr;
    HWND found = nullptr;
    // Through void(*)(void), the one function type that any other converts to
    // without a warning.
    const auto lookUp = reinterpret_cast<InfoHwndFunction>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(library, "infoHwnd")));
    if (lookUp) {
        found = lookUp(forDevice);
        OutputDebugStringA(infodriver_internal::handleLine(forDevice, found).c_str());
    }
    FreeLibrary(library);
    return found;
}

void kxInfodriver::askLimits()
{
    // Each query goes to the window driverWindow names at that moment: an
    // IFD_SET_DRIVER_WINDOW during an earlier send redirects the later ones.
    setMaxDevices(orDefault(SendMessageA(driverWindow, IFD_QUERY_MAX_DEVICES, 0, 0), INT_MAX));
    setMaxSlots(orDefault(SendMessageA(driverWindow, IFD_QUERY_MAX_SLOTS, 0, 0), INT_MAX));
    setLimitC052(orDefault(SendMessageA(driverWindow, IFD_QUERY_LIMIT_C052, 0, 0), INT_MAX));
    setLimitC05B(orDefault(SendMessageA(driverWindow, IFD_QUERY_LIMIT_C05B, 0, 0), 10));
}

void kxInfodriver::askStatus()
{
    const int state = stateFromStatus(SendMessageA(driverWindow, IFD_QUERY_STATUS, 0, 0));
    // Set last: state messages received during the query are overridden.
    driverState = state;
    if (callback)
        callback->onStateChange(device, state);
}
