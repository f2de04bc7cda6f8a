#include "kxCheck.h"

#include <cstdio>
#include <cstring>

#include <windows.h>

#include "vorn_signature.h"

VORN_SIGNATURE(kxCheck, "1.0.9.0", "12/12/26");

namespace {
// The largest signed 32-bit value: the starting limit for devices, slots and
// limitC052, so that only 0 is bad until the driver says otherwise.
constexpr int32_t unlimited = 2147483647;
constexpr uint32_t maxWorkstations = 65535;
} // namespace

kxCheck::kxCheck(const char *name)
    : name(name ? name : ""),
      maxDevices(unlimited),
      maxSlots(unlimited),
      limitC05B(10),
      limitC052(unlimited),
      maxString(256)
{}

kxCheck::~kxCheck() = default;

void kxCheck::setMaxDevices(int32_t value)
{
    maxDevices = value;
}
void kxCheck::setMaxSlots(int32_t value)
{
    maxSlots = value;
}
void kxCheck::setLimitC052(int32_t value)
{
    limitC052 = value;
}
void kxCheck::setLimitC05B(int32_t value)
{
    limitC05B = value;
}

bool kxCheck::checkDevice(uint32_t device)
{
    if (device == 0) {
        debugMessage("Device Number of out range (less than 1)");
        return true;
    }
    if (device > static_cast<uint32_t>(maxDevices)) {
        debugMessage("Device Number of out range (> MAX_DEVICES)");
        return true;
    }
    return false;
}

bool kxCheck::checkIndex(uint32_t index)
{
    if (index == 0) {
        debugMessage("Index Number of out range (less than 1)");
        return true;
    }
    if (index > static_cast<uint32_t>(maxSlots)) {
        debugMessage("Index Number of out range (> MAX_SLOTS)");
        return true;
    }
    return false;
}

bool kxCheck::checkString(const char *text)
{
    if (!text)
        return false;
    const size_t length = std::strlen(text);
    if (length >= static_cast<uint32_t>(maxString)) {
        // The whole text, however long: the line is built without a cap.
        std::string line = "Note: string exceeds maximum: ";
        line.append(text, length);
        debugMessage(line.c_str());
        return true;
    }
    return false;
}

bool kxCheck::checkWorkstation(uint32_t workstation)
{
    // %d shows the value as signed, so 4294967295 reads -1; the longest text
    // is 60 characters, well inside the buffer.
    char buffer[64];
    if (workstation == 0) {
        std::snprintf(buffer, sizeof buffer, "Workstation number invalid (< 1): %d",
                      static_cast<int>(static_cast<int32_t>(workstation)));
        debugMessage(buffer);
        return true;
    }
    if (workstation > maxWorkstations) {
        std::snprintf(buffer, sizeof buffer, "Workstation number invalid (> MAX_WORKSTATIONS): %d",
                      static_cast<int>(static_cast<int32_t>(workstation)));
        debugMessage(buffer);
        return true;
    }
    return false;
}

void kxCheck::debugMessage(const char *text)
{
    std::string line = name;
    line += ": ";
    if (text)
        line += text;
    line += '\n';
    OutputDebugStringA(line.c_str());
}
