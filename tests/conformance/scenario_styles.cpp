// Window styles as Windows keeps them: a top-level window always clips its
// siblings (WS_CLIPSIBLINGS is added at creation and cannot be taken away),
// an overlapped one gets WS_CAPTION, WS_EX_WINDOWEDGE follows from the frame
// styles, WS_MINIMIZE stays once set, and SetWindowLongA(GWL_STYLE or
// GWL_EXSTYLE) sends WM_STYLECHANGING and WM_STYLECHANGED around a change.
#include "conformance.h"

using namespace conformance_test;

namespace {

const char kClass[] = "conformance_styles";
// Printing happens only while this is set. Style messages sent during creation or destruction
// therefore stay out of the output, and only those caused by SetWindowLongA are shown.
bool recording = false;

LRESULT CALLBACK recordingProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (recording && (msg == WM_STYLECHANGING || msg == WM_STYLECHANGED)) {
        // For both WM_STYLECHANGING and WM_STYLECHANGED, lParam points to a STYLESTRUCT. wParam
        // carries the negative GWL index, so it is compared as an int.
        const STYLESTRUCT *ss = reinterpret_cast<const STYLESTRUCT *>(lParam);
        say("  %s %s old %08lx new %08lx\n",
            msg == WM_STYLECHANGING ? "WM_STYLECHANGING" : "WM_STYLECHANGED",
            static_cast<int>(wParam) == GWL_STYLE     ? "GWL_STYLE"
            : static_cast<int>(wParam) == GWL_EXSTYLE ? "GWL_EXSTYLE"
                                                      : "other",
            static_cast<unsigned long>(ss->styleOld), static_cast<unsigned long>(ss->styleNew));
        // Handled here without calling DefWindowProcA.
        return 0;
    }
    return DefWindowProcA(window, msg, wParam, lParam);
}

enum class Parent { None, Window, MessageOnly };

HWND make(DWORD style, DWORD exStyle, Parent parent, HWND top)
{
    // Parent::Window makes the window a child of top, and Parent::MessageOnly makes it a
    // message-only window.
    HWND p = parent == Parent::None ? nullptr : parent == Parent::Window ? top : HWND_MESSAGE;
    return CreateWindowExA(exStyle, kClass, "styles", style, 0, 0, 10, 10, p, nullptr, nullptr,
                           nullptr);
}

const char *parentName(Parent p)
{
    return p == Parent::None ? "no parent" : p == Parent::Window ? "a parent" : "HWND_MESSAGE";
}

unsigned long styleOf(HWND window, int index)
{
    // Converting through DWORD makes a style with its top bit set print as eight hex digits rather
    // than as a negative number.
    return static_cast<unsigned long>(static_cast<DWORD>(GetWindowLongA(window, index)));
}

void creation(HWND top)
{
    const struct {
        DWORD style, exStyle;
        // Each row creates one window. The style printed after creation, compared with the one
        // requested, shows what creation added or removed.
        Parent parent;
    } rows[] = {
        {0, 0, Parent::None},
        {WS_POPUP, 0, Parent::None},
        {WS_OVERLAPPEDWINDOW, 0, Parent::None},
        {WS_POPUP | WS_DLGFRAME, 0, Parent::None},
        {WS_POPUP | WS_THICKFRAME, WS_EX_STATICEDGE, Parent::None},
        {WS_POPUP, WS_EX_DLGMODALFRAME, Parent::None},
        {WS_POPUP, WS_EX_WINDOWEDGE, Parent::None},
        {WS_POPUP | WS_MINIMIZE, 0, Parent::None},
        {WS_CHILD, 0, Parent::Window},
        {WS_CHILD | WS_THICKFRAME, WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE, Parent::Window},
        {WS_POPUP, 0, Parent::Window},
        {WS_CHILD | WS_POPUP, 0, Parent::Window},
        {0, 0, Parent::MessageOnly},
        {WS_CHILD, WS_EX_WINDOWEDGE, Parent::MessageOnly},
    };
    for (const auto &row : rows) {
        HWND window = make(row.style, row.exStyle, row.parent, top);
        if (!window) {
            say("create %08lx/%08lx with %s -> null, error %lu\n",
                static_cast<unsigned long>(row.style), static_cast<unsigned long>(row.exStyle),
                parentName(row.parent), static_cast<unsigned long>(GetLastError()));
            // A refused creation has already been printed with its error, and the next row goes
            // on.
            continue;
        }
        say("create %08lx/%08lx with %s -> style %08lx, extended %08lx\n",
            static_cast<unsigned long>(row.style), static_cast<unsigned long>(row.exStyle),
            parentName(row.parent), styleOf(window, GWL_STYLE), styleOf(window, GWL_EXSTYLE));
        DestroyWindow(window);
    }
}

void changes(HWND top)
{
    const struct {
        DWORD style;
        Parent parent;
        int index;
        // The new value is written whole, not ORed in. The first row, for example, writes WS_POPUP
        // | WS_VISIBLE to a WS_POPUP window.
        DWORD value;
    } rows[] = {
        {WS_POPUP, Parent::None, GWL_STYLE, WS_POPUP | WS_VISIBLE},
        {WS_POPUP, Parent::None, GWL_STYLE, 0},
        {WS_POPUP, Parent::None, GWL_STYLE, WS_POPUP | WS_CLIPSIBLINGS},
        {WS_POPUP | WS_MINIMIZE, Parent::None, GWL_STYLE, WS_POPUP},
        {WS_POPUP, Parent::None, GWL_STYLE, WS_POPUP | WS_MINIMIZE},
        {WS_CHILD | WS_CLIPSIBLINGS, Parent::Window, GWL_STYLE, WS_CHILD},
        {0, Parent::MessageOnly, GWL_STYLE, WS_BORDER},
        {WS_POPUP, Parent::None, GWL_EXSTYLE, WS_EX_TOOLWINDOW},
        {WS_POPUP, Parent::None, GWL_EXSTYLE, WS_EX_WINDOWEDGE},
        {WS_POPUP | WS_DLGFRAME, Parent::None, GWL_EXSTYLE, 0},
    };
    for (const auto &row : rows) {
        HWND window = make(row.style, 0, row.parent, top);
        if (!window)
            continue;
        const char *index = row.index == GWL_STYLE ? "GWL_STYLE" : "GWL_EXSTYLE";
        say("SetWindowLongA(%s, %08lx) on %08lx with %s, now %08lx\n", index,
            static_cast<unsigned long>(row.value), static_cast<unsigned long>(row.style),
            parentName(row.parent), styleOf(window, row.index));
        // Recording covers only the SetWindowLongA call, so only the style messages that call
        // sends are printed.
        recording = true;
        // Cleared first, so the error printed afterwards belongs to this call.
        SetLastError(0);
        LONG old = SetWindowLongA(window, row.index, static_cast<LONG>(row.value));
        recording = false;
        say("  -> %08lx, error %lu, now %08lx\n", static_cast<unsigned long>(static_cast<DWORD>(old)),
            static_cast<unsigned long>(GetLastError()), styleOf(window, row.index));
        recording = true;
        // Writes back the exact value just read. Any style message printed here shows whether an
        // unchanged write still sends them. "done" marks where that output ends.
        SetWindowLongA(window, row.index, GetWindowLongA(window, row.index));
        recording = false;
        say("  the same again: done\n");
        DestroyWindow(window);
    }
}

int stylesMain(const std::vector<std::string> &)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = kClass;
    RegisterClassA(&wc);
    // The class must be registered before this. top is the parent of every Parent::Window row, and
    // without it the scenario returns 1.
    HWND top = make(WS_OVERLAPPEDWINDOW, 0, Parent::None, nullptr);
    if (!top)
        return 1;
    creation(top);
    changes(top);
    DestroyWindow(top);
    return 0;
}

} // namespace

CONFORMANCE_SCENARIO(styles, stylesMain, nullptr);
