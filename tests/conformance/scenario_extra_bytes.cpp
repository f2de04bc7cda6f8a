// Window extra bytes and the user-data slot: bounds, previous values, and a
// pointer kept in a pointer-sized slot.
#include "conformance.h"

using namespace conformance_test;

namespace {

// plainProc answers WM_USER+1 with 1 and replacementProc with 2, so a send shows which procedure
// is installed.
LRESULT CALLBACK plainProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_USER + 1)
        return 1;
    return DefWindowProcA(window, msg, wParam, lParam);
}

LRESULT CALLBACK replacementProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_USER + 1)
        return 2;
    return DefWindowProcA(window, msg, wParam, lParam);
}

// Each call registers its own class, so every window gets its own cbWndExtra; the class names must
// differ. The window is message-only and invisible, and nullptr means registration or creation
// failed.
HWND windowWithExtra(const char *className, int extraBytes)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = plainProc;
    wc.cbWndExtra = extraBytes;
    wc.lpszClassName = className;
    if (!RegisterClassA(&wc))
        return nullptr;
    return CreateWindowExA(0, className, "extra", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           nullptr);
}

// The error is cleared first so that the printed error belongs to this call; values are printed as
// DWORD bits.
void get(HWND window, const char *what, int index)
{
    SetLastError(0);
    LONG value = GetWindowLongA(window, index);
    say("GetWindowLongA %s -> 0x%lx, error %lu\n", what,
        static_cast<unsigned long>(static_cast<DWORD>(value)),
        static_cast<unsigned long>(GetLastError()));
}

// Prints the value SetWindowLongA returns as the previous one and the error it left, cleared
// beforehand.
void set(HWND window, const char *what, int index, LONG value)
{
    SetLastError(0);
    LONG previous = SetWindowLongA(window, index, value);
    say("SetWindowLongA %s -> previous 0x%lx, error %lu\n", what,
        static_cast<unsigned long>(static_cast<DWORD>(previous)),
        static_cast<unsigned long>(GetLastError()));
}

int extraBytesMain(const std::vector<std::string> &)
{
    // With 8 bytes, indexes 0 and 4 are the two whole LONGs; index 5 would cover bytes 5 to 8 and
    // index 8 starts at the end, so both reach past the 8 bytes.
    HWND eight = windowWithExtra("extra_eight", 8);
    HWND none = windowWithExtra("extra_none", 0);
    HWND pointer = windowWithExtra("extra_pointer", sizeof(void *));
    if (!eight || !none || !pointer) {
        say("cannot create the windows\n");
        return 1;
    }
    get(eight, "0 fresh", 0);
    get(eight, "4 fresh", 4);
    set(eight, "0", 0, 0x12345678);
    set(eight, "4", 4, -2);
    get(eight, "0", 0);
    get(eight, "4", 4);
    set(eight, "0 again", 0, 7);
    get(eight, "5 (past the end)", 5);
    set(eight, "5 (past the end)", 5, 1);
    get(eight, "8 (past the end)", 8);
    get(eight, "-1 (no such index)", -1);
    get(none, "0 without extra bytes", 0);
    set(none, "0 without extra bytes", 0, 1);

    // A pointer in a pointer-sized slot comes back whole.
    static int object;
    // The slot is sizeof(void *) wide, so a 64-bit pointer fits whole through the Ptr calls.
    SetWindowLongPtrA(pointer, 0, reinterpret_cast<LONG_PTR>(&object));
    say("pointer in the extra bytes -> %s\n",
        GetWindowLongPtrA(pointer, 0) == reinterpret_cast<LONG_PTR>(&object) ? "same" : "different");
    // The window without extra bytes is used here, because GWLP_USERDATA is a separate slot that
    // does not depend on cbWndExtra.
    SetWindowLongPtrA(none, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&object));
    say("pointer in GWLP_USERDATA -> %s\n",
        GetWindowLongPtrA(none, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(&object) ? "same"
                                                                                      : "different");

    // The window procedure slot, and replacing it.
    say("GWLP_WNDPROC -> %s\n",
        GetWindowLongPtrA(none, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(plainProc)
            ? "the class procedure"
            : "other");
    say("send before replacing -> %ld\n", static_cast<long>(SendMessageA(none, WM_USER + 1, 0, 0)));
    // SetWindowLongPtrA returns the procedure it replaced, which is compared with plainProc.
    LONG_PTR previous =
        SetWindowLongPtrA(none, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(replacementProc));
    say("replace GWLP_WNDPROC -> previous %s\n",
        previous == reinterpret_cast<LONG_PTR>(plainProc) ? "the class procedure" : "other");
    // Answers 2 if replacementProc now receives the message, or 1 if plainProc still does.
    say("send after replacing -> %ld\n", static_cast<long>(SendMessageA(none, WM_USER + 1, 0, 0)));

    SetLastError(0);
    // Reads with a null window to print what the call returns and the error it sets.
    LONG value = GetWindowLongA(nullptr, 0);
    say("GetWindowLongA of null -> %ld, error %lu\n", static_cast<long>(value),
        static_cast<unsigned long>(GetLastError()));
    // Only the windows are destroyed; the three classes stay registered.
    for (HWND window : {eight, none, pointer})
        DestroyWindow(window);
    return 0;
}

} // namespace

CONFORMANCE_SCENARIO(extra_bytes, extraBytesMain, nullptr);
