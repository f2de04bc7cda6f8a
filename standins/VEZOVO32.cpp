// Stand-in for the control system's interface library: slot writes travel to
// the driver window as a WM_COPYDATA packet (vezovo32_packet.h), since the
// driver lives in another process and cannot read the caller's buffer.
#include "VEZOVO32.h"

#include "vezovo32_packet.h"

#include <cstring>
#include <vector>

namespace {

// Bytes of text to send: up to the first NUL, never more than the caller's
// buffer holds. SIZE_MAX when the text would exceed the packet's limit.
size_t textLengthOf(LPARAM text, int one, int length)
{
    if (one != 1 || text == 0 || length <= 0)
        return 0;
    const char *start = reinterpret_cast<const char *>(text);
    size_t readable = static_cast<size_t>(length);
    if (readable > VEZOVO32_MAX_TEXT + 1)
        readable = VEZOVO32_MAX_TEXT + 1;
    const void *nul = std::memchr(start, '\0', readable);
    size_t count = nul ? static_cast<size_t>(static_cast<const char *>(nul) - start) : readable;
    return count > VEZOVO32_MAX_TEXT ? SIZE_MAX : count;
}

} // namespace

extern "C" LRESULT WINAPI VezovoLibraryMessage(HWND window, WPARAM, LPARAM)
{
    return IsWindow(window) ? 1 : 0;
}

extern "C" LRESULT WINAPI VezovoSendMessage(HWND driver, UINT msg, WPARAM wParam, LPARAM text,
                                            int one, int length)
{
    size_t textLength = textLengthOf(text, one, length);
    if (textLength == SIZE_MAX) {
        OutputDebugStringA("VEZOVO32: text longer than 4096 bytes, not sent\n");
        return 0;
    }
    std::vector<unsigned char> data(VEZOVO32_HEADER_SIZE + textLength + 1, 0);
    const uint32_t header[3] = {msg, static_cast<uint32_t>(wParam),
                                static_cast<uint32_t>(textLength)};
    std::memcpy(data.data(), header, sizeof header);
    if (textLength > 0)
        std::memcpy(data.data() + VEZOVO32_HEADER_SIZE, reinterpret_cast<const char *>(text),
                    textLength);

    COPYDATASTRUCT packet;
    packet.dwData = VEZOVO32_PACKET_CODE;
    packet.cbData = static_cast<DWORD>(data.size());
    packet.lpData = data.data();
    return SendMessageA(driver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&packet));
}
