// Slot writes, handed to the transport that connect chose.
#include "kxInfodriver.h"

#include <cstdint>
#include <cstring>

#include "VEZOVO32.h"
#include "vornwm32.h"

namespace {

// The library's text buffer: room for any text that passes checkString.
constexpr int libraryBufferSize = 300;

// Copies the text up to its first NUL. The buffer is zero-filled first: the
// bytes after the NUL travel to another process and must not carry whatever
// this stack held before.
template <size_t N> void fillBuffer(char (&buffer)[N], const std::string &text)
{
    std::memset(buffer, 0, N);
    std::memcpy(buffer, text.c_str(), strnlen(text.c_str(), N - 1));
}

} // namespace

bool kxInfodriver::updateSlot(unsigned int index, const std::string &text, bool flagBit)
{
    if (checkIndex(index))
        return true;
    if (textTooLong(text))
        return true;

    if (drainOwed)
        requestDrain(messageWindow);

    const WPARAM wParam = index | (flagBit ? IFD_WRITE_SLOT_FLAG : 0u);
    // Whether the driver took the write; only a write it did not take can
    // mean that the driver is gone.
    bool taken = true;
    if (transportMode == 1) {
        // The bridge's text packets are 512 bytes: hand it a buffer that big.
        char buffer[bridgeTextSize];
        fillBuffer(buffer, text);
        bridgeSendWithin(nullptr, messageWindow, driverWindow, IFD_WRITE_SLOT, wParam,
                         reinterpret_cast<LPARAM>(buffer), 0, 1, &taken);
    } else if (transportMode == 2) {
        char buffer[libraryBufferSize];
        fillBuffer(buffer, text);
        taken = VezovoSendMessage(driverWindow, IFD_WRITE_SLOT, wParam,
                                  reinterpret_cast<LPARAM>(buffer), 1, libraryBufferSize) != 0;
    }
    // Counted whether handed on or dropped for want of a transport.
    txCount = static_cast<int>(static_cast<uint32_t>(txCount) + 1u);
    if (!taken)
        reportDriverGone(); // last: the callback may close the application
    return false;
}

bool kxInfodriver::textTooLong(const std::string &text)
{
    if (checkString(text.c_str()))
        return true;
    // checkString sees the text only up to an embedded NUL, but the length
    // that counts is that of the whole text.
    if (text.size() >= static_cast<uint32_t>(maxString)) {
        debugMessage(("Note: string exceeds maximum: " + text).c_str());
        return true;
    }
    return false;
}
