// Shared objects have no ordinals: our layer's GetProcAddress finds ordinal n
// as the symbol w32_ordinal_<n>. (Windows builds export the ordinals from
// VEZOVO32.def instead.)
#include "VEZOVO32.h"

extern "C" VEZOVO32_API LRESULT WINAPI w32_ordinal_1(HWND window, WPARAM wParam, LPARAM lParam)
{
    return VezovoLibraryMessage(window, wParam, lParam);
}

extern "C" VEZOVO32_API LRESULT WINAPI w32_ordinal_2(HWND driver, UINT msg, WPARAM wParam,
                                                     LPARAM text, int one, int length)
{
    return VezovoSendMessage(driver, msg, wParam, text, one, length);
}
