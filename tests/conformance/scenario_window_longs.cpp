// Window longs: setting the window procedure to 0 is ignored (the call
// returns the current procedure, keeps it and leaves the last error alone),
// and 32-bit accessors of pointer-sized indices fail on 64-bit systems
// instead of cutting the value, while the pointer-sized accessors work.
// For a 32-bit program they are one and the same call, so there the
// instance handle takes the value SetWindowLongA gives it
// (expected/window_longs.32bit.txt).
#include "conformance.h"

using namespace conformance_test;

namespace {

LRESULT CALLBACK firstProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_USER)
        return 1;
    return DefWindowProcA(window, msg, wParam, lParam);
}

LRESULT CALLBACK secondProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_USER)
        return 2;
    return DefWindowProcA(window, msg, wParam, lParam);
}

const char *procName(LONG_PTR value)
{
    if (value == reinterpret_cast<LONG_PTR>(firstProc))
        return "the first procedure";
    if (value == reinterpret_cast<LONG_PTR>(secondProc))
        return "the second procedure";
    return value ? "another value" : "0";
}

void showProc(HWND window)
{
    say("  now: GetWindowLongPtrA -> %s, a message reaches procedure %ld\n",
        procName(GetWindowLongPtrA(window, GWLP_WNDPROC)),
        static_cast<long>(SendMessageA(window, WM_USER, 0, 0)));
}

// A 32-bit accessor of a pointer-sized index: it fails with
// ERROR_INVALID_INDEX where pointers are 64 bits wide, and works where they
// are 32 bits (prints the same line then, so the transcript is one).
void narrowAccess(const char *what, bool worked, LONG_PTR wanted, LONG got)
{
    DWORD error = GetLastError();
    bool asSystem = sizeof(void *) == 8 ? (!worked && got == 0 && error == ERROR_INVALID_INDEX)
                                        : (worked && got == static_cast<LONG>(wanted));
    if (asSystem)
        say("%s -> as the pointer width demands\n", what);
    else
        say("%s -> %ld, error %lu: not as the pointer width demands\n", what,
            static_cast<long>(got), static_cast<unsigned long>(error));
}

int windowLongsMain(const std::vector<std::string> &)
{
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x10000000));
    WNDCLASSA wc{};
    wc.lpfnWndProc = firstProc;
    wc.hInstance = instance;
    wc.lpszClassName = "conformance_longs";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "conformance_longs", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);

    say("SetWindowLongPtrA(GWLP_WNDPROC, 0)\n");
    SetLastError(0xBEEF);
    LONG_PTR old = SetWindowLongPtrA(window, GWLP_WNDPROC, 0);
    say("  -> %s, error 0x%lx\n", procName(old), static_cast<unsigned long>(GetLastError()));
    showProc(window);

    say("SetWindowLongPtrA(GWLP_WNDPROC, second)\n");
    SetLastError(0xBEEF);
    old = SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(secondProc));
    say("  -> %s, error 0x%lx\n", procName(old), static_cast<unsigned long>(GetLastError()));
    showProc(window);

    say("32-bit accessors of pointer-sized indices\n");
    SetLastError(0);
    LONG got = GetWindowLongA(window, GWLP_WNDPROC);
    narrowAccess("  GetWindowLongA(GWLP_WNDPROC)", got != 0, reinterpret_cast<LONG_PTR>(secondProc),
                 got);
    SetLastError(0);
    got = SetWindowLongA(window, GWLP_WNDPROC,
                         static_cast<LONG>(reinterpret_cast<LONG_PTR>(firstProc)));
    narrowAccess("  SetWindowLongA(GWLP_WNDPROC, first)", got != 0,
                 reinterpret_cast<LONG_PTR>(secondProc), got);
    if (sizeof(void *) == 4)
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(secondProc));
    SetLastError(0);
    got = SetWindowLongA(window, GWLP_WNDPROC, 0);
    narrowAccess("  SetWindowLongA(GWLP_WNDPROC, 0)", got != 0,
                 reinterpret_cast<LONG_PTR>(secondProc), got);
    showProc(window);
    SetLastError(0);
    got = GetWindowLongA(window, GWLP_HINSTANCE);
    narrowAccess("  GetWindowLongA(GWLP_HINSTANCE)", got != 0, reinterpret_cast<LONG_PTR>(instance),
                 got);
    SetLastError(0);
    got = SetWindowLongA(window, GWLP_HINSTANCE, 0x20000000);
    narrowAccess("  SetWindowLongA(GWLP_HINSTANCE)", got != 0, reinterpret_cast<LONG_PTR>(instance),
                 got);
    say("  GetWindowLongPtrA(GWLP_HINSTANCE) -> 0x%lx\n",
        static_cast<unsigned long>(GetWindowLongPtrA(window, GWLP_HINSTANCE)));

    say("32-bit accessors of 32-bit indices\n");
    SetLastError(0);
    SetWindowLongA(window, GWLP_USERDATA, 0x1234);
    say("  GWLP_USERDATA -> 0x%lx, error %lu\n",
        static_cast<unsigned long>(GetWindowLongA(window, GWLP_USERDATA)),
        static_cast<unsigned long>(GetLastError()));
    SetLastError(0);
    SetWindowLongA(window, GWL_ID, 77);
    say("  GWL_ID -> %ld, error %lu\n", static_cast<long>(GetWindowLongA(window, GWL_ID)),
        static_cast<unsigned long>(GetLastError()));
    DestroyWindow(window);
    return 0;
}

} // namespace

CONFORMANCE_SCENARIO(window_longs, windowLongsMain, nullptr);
