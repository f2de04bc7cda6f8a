// Class registration, and the messages a window gets when it is created and
// destroyed. Only the messages that this product relies on are shown; the
// geometry and activation messages of Windows are no part of our layer.
#include "conformance.h"

#include <string.h>

using namespace conformance_test;

namespace {

// Registered in mixed case; windowsMain also registers and creates with spellings that differ only
// in case.
const char className[] = "Conformance_Class";
// Only its address matters: it is passed as lpCreateParams so recordingProc can tell the given
// parameter from any other.
int marker;
// What recordingProc returns for WM_NCCREATE and WM_CREATE; windowsMain sets FALSE and -1 for one
// creation each and restores them afterwards.
LRESULT ncCreateAnswer = TRUE;
LRESULT createAnswer = 0;
// True only while create() is inside CreateWindowExA, so a WM_DESTROY sent by a refused creation
// is marked in the transcript.
bool creating = false;

// Windows puts its hidden root of message-only windows where our layer
// keeps HWND_MESSAGE; nothing else in this product's API tells them apart.
const char *describeParent(HWND parent)
{
    return parent ? "set" : "null";
}

LRESULT CALLBACK recordingProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_NCCREATE:
    case WM_CREATE: {
        // For both messages lParam points at the CREATESTRUCTA; null names are printed as (null)
        // rather than passed to %s.
        const CREATESTRUCTA *cs = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        say("  %s name=\"%s\" class=\"%s\" param=%s parent=%s\n",
            msg == WM_NCCREATE ? "WM_NCCREATE" : "WM_CREATE",
            cs->lpszName ? cs->lpszName : "(null)", cs->lpszClass ? cs->lpszClass : "(null)",
            cs->lpCreateParams == &marker ? "given" : "other", describeParent(cs->hwndParent));
        if (msg == WM_NCCREATE)
            return ncCreateAnswer;
        return createAnswer;
    }
    case WM_DESTROY:
        // IsWindow is asked from inside WM_DESTROY, showing whether the handle still counts as a
        // window during destruction.
        say("  WM_DESTROY (IsWindow %d%s)\n", IsWindow(window) ? 1 : 0,
            creating ? ", inside CreateWindowExA" : "");
        return 0;
    case WM_NCDESTROY:
        say("  WM_NCDESTROY\n");
        return 0;
    default:
        // Printed as an offset, so WM_USER+1 appears as "message WM_USER+1"; every message still
        // goes on to DefWindowProcA.
        if (msg >= WM_USER)
            say("  message WM_USER+%u\n", msg - WM_USER);
        return DefWindowProcA(window, msg, wParam, lParam);
    }
}

void sayError(const char *what, long long result)
{
    // A long long parameter lets BOOL, LRESULT and bool results share one format.
    say("%s -> %lld, error %lu\n", what, result, static_cast<unsigned long>(GetLastError()));
}

HWND create(const char *what, const char *cls, HWND parent)
{
    say("create %s\n", what);
    // Cleared so that a failed creation prints only its own error.
    SetLastError(0);
    creating = true;
    HWND window = CreateWindowExA(0, cls, "conformance window", 0, 0, 0, 10, 10, parent, nullptr,
                                  nullptr, &marker);
    creating = false;
    if (window)
        say("  -> window\n");
    else
        say("  -> null, error %lu\n", static_cast<unsigned long>(GetLastError()));
    return window;
}

void classNames(HWND window)
{
    // The class name has 17 characters: 64 fits it whole, 18 leaves exactly one byte for the
    // terminator, and 5 and 1 force truncation.
    const int sizes[] = {64, 18, 5, 1};
    for (int size : sizes) {
        char name[64];
        // Prefilled with 'Z' so unwritten bytes show; strnlen stops at size, so an unterminated
        // result is never read beyond it.
        memset(name, 'Z', sizeof name);
        int length = GetClassNameA(window, name, size);
        say("GetClassNameA size %d -> %d \"%s\"\n", size, length,
            escaped(name, strnlen(name, static_cast<size_t>(size))).c_str());
    }
}

int windowsMain(const std::vector<std::string> &)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = className;
    SetLastError(0);
    say("RegisterClassA -> %s\n", RegisterClassA(&wc) ? "atom" : "0");
    SetLastError(0);
    sayError("RegisterClassA again", RegisterClassA(&wc) != 0);
    wc.lpszClassName = "CONFORMANCE_CLASS";
    SetLastError(0);
    sayError("RegisterClassA in other case", RegisterClassA(&wc) != 0);

    HWND message = create("message-only", className, HWND_MESSAGE);
    HWND topLevel = create("top-level", className, nullptr);
    // Creation by a lower-case spelling of the registered name.
    HWND otherCase = create("by the class name in other case", "conformance_class", HWND_MESSAGE);
    // The result is not kept; only the printed error matters.
    create("of an unknown class", "no_such_class", HWND_MESSAGE);
    ncCreateAnswer = FALSE;
    create("refused by WM_NCCREATE", className, HWND_MESSAGE);
    ncCreateAnswer = TRUE;
    createAnswer = -1;
    create("refused by WM_CREATE", className, HWND_MESSAGE);
    createAnswer = 0;

    // Checked only after the refusal cases, so those still run when one of these windows is
    // missing.
    if (!message || !topLevel || !otherCase)
        return 1;
    say("IsWindow -> %d %d %d\n", IsWindow(message) ? 1 : 0, IsWindow(topLevel) ? 1 : 0,
        IsWindow(otherCase) ? 1 : 0);
    classNames(otherCase);
    say("DefWindowProcA WM_USER+1 -> %ld\n",
        static_cast<long>(DefWindowProcA(message, WM_USER + 1, 1, 2)));

    SetLastError(0);
    // Unregistration is attempted while three windows of the class still exist.
    sayError("UnregisterClassA with windows", UnregisterClassA(className, nullptr));
    for (HWND window : {message, topLevel, otherCase}) {
        say("DestroyWindow\n");
        SetLastError(0);
        BOOL ok = DestroyWindow(window);
        say("  -> %d, IsWindow %d\n", ok ? 1 : 0, IsWindow(window) ? 1 : 0);
    }
    SetLastError(0);
    // A handle that was already destroyed is passed again, and then to message and class-name
    // calls.
    sayError("DestroyWindow again", DestroyWindow(message));
    SetLastError(0);
    sayError("SendMessageA to the destroyed window", SendMessageA(message, WM_USER + 1, 0, 0));
    SetLastError(0);
    sayError("PostMessageA to the destroyed window", PostMessageA(message, WM_USER + 1, 0, 0));
    SetLastError(0);
    char name[16];
    sayError("GetClassNameA of the destroyed window", GetClassNameA(message, name, sizeof name));
    SetLastError(0);
    sayError("SendMessageA to null", SendMessageA(nullptr, WM_USER + 1, 0, 0));
    SetLastError(0);
    // Unregistration by yet another case spelling of the name.
    sayError("UnregisterClassA", UnregisterClassA("CONFORMANCE_class", nullptr));
    SetLastError(0);
    sayError("UnregisterClassA again", UnregisterClassA(className, nullptr));
    SetLastError(0);
    // Reduced to != 0 so that the transcript never shows a handle value.
    sayError("CreateWindowExA after unregistering",
             reinterpret_cast<intptr_t>(CreateWindowExA(
                 0, className, "x", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) != 0);
    return 0;
}

} // namespace

CONFORMANCE_SCENARIO(windows, windowsMain, nullptr);
