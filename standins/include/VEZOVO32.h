// The control system's interface library, as far as infodriver clients use
// it. Its entries are imported by ordinal: ordinal 1 VezovoLibraryMessage,
// ordinal 2 VezovoSendMessage. On Linux, where shared objects have no
// ordinals, ordinal n is also exported as the symbol w32_ordinal_<n>, which
// is what GetProcAddress(module, MAKEINTRESOURCEA(n)) looks up.
#pragma once

#include <windows.h>

#if defined(_WIN32)
// The exports come from VEZOVO32.def, by ordinal and without names.
#if defined(VEZOVO32_BUILD)
#define VEZOVO32_API
#else
#define VEZOVO32_API __declspec(dllimport)
#endif
#else
#define VEZOVO32_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Ordinal 1: answers an IFD_LIBRARY_MESSAGE that reached window. Reads
// nothing through lParam, which may come from another process. Returns 1
// when window is an existing window, else 0.
VEZOVO32_API LRESULT WINAPI VezovoLibraryMessage(HWND window, WPARAM wParam, LPARAM lParam);

// Ordinal 2: delivers msg with all 32 bits of wParam and a text to the
// driver window, as a WM_COPYDATA packet laid out in vezovo32_packet.h.
// text is the address of the text when one is 1; length is the size of the
// buffer at text: at most length bytes are read, and never past the first
// NUL. A null text, one other than 1, or a length of 0 or less send an empty
// text. Returns what the driver window answered (0 when it does not exist).
VEZOVO32_API LRESULT WINAPI VezovoSendMessage(HWND driver, UINT msg, WPARAM wParam, LPARAM text,
                                              int one, int length);

#ifdef __cplusplus
}
#endif
