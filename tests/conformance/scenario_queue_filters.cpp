// What a thread's queue gives back: a WM_QUIT posted to a window outlives
// the window (it comes with hwnd 0, other messages for the window go with
// it; of several, the first posted stays), and PeekMessageA/GetMessageA with window filters that are not a
// window of the thread: -1 (messages posted without a window only) and
// values that name no window (0xffff, 1).
#include "conformance.h"

using namespace conformance_test;

namespace {

// The window under test at the moment. who() compares handles against it, so it is reassigned
// before each new window's messages are shown.
HWND window;

const char *who(HWND hwnd)
{
    return hwnd == nullptr ? "no window" : hwnd == window ? "the window" : "another window";
}

void show(const char *what, BOOL got, const MSG &msg)
{
    // GetMessageA returns FALSE when it takes WM_QUIT, so that case is printed as a message. Any
    // other FALSE or -1 is printed with the last error.
    if (got == TRUE || (got == FALSE && msg.message == WM_QUIT))
        say("%s -> %d: message 0x%04x for %s, wParam %lu\n", what, got, msg.message, who(msg.hwnd),
            static_cast<unsigned long>(msg.wParam));
    else
        say("%s -> %d, error %lu\n", what, got, static_cast<unsigned long>(GetLastError()));
}

void drain(const char *what)
{
    MSG msg;
    say("%s:\n", what);
    // Removes every message left in the queue, whatever its window, and prints each one.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        show("  PeekMessageA", TRUE, msg);
}

HWND makeWindow()
{
    // A message-only window of the class queueFiltersMain registers, so it relies on that
    // registration happening first.
    return CreateWindowExA(0, "conformance_filters", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           nullptr, nullptr);
}

void quitSurvives()
{
    say("WM_QUIT posted to a window that is then destroyed\n");
    window = makeWindow();
    // The posts are interleaved: a window message, WM_QUIT to the window, a message without a
    // window, then another window message. The drain after DestroyWindow shows which ones survive
    // and in what order.
    PostMessageA(window, WM_USER + 1, 1, 0);
    PostMessageA(window, WM_QUIT, 5, 0);
    PostMessageA(nullptr, WM_USER + 2, 2, 0);
    PostMessageA(window, WM_USER + 3, 3, 0);
    DestroyWindow(window);
    drain("  what is left");

    window = makeWindow();
    PostMessageA(window, WM_QUIT, 6, 0);
    DestroyWindow(window);
    MSG msg{};
    SetLastError(0);
    // WM_QUIT is the only message posted, and it was posted to the window just destroyed.
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    show("  GetMessageA", got, msg);
    drain("  then");

    // Several WM_QUITs for one window; quit codes as posted, 0 for none.
    const struct {
        const char *what;
        int quitFirst; // PostQuitMessage before the posts, when not 0
        WPARAM codes[3];
    } several[] = {
        {"three WM_QUITs", 0, {11, 12, 13}},
        {"two WM_QUITs among other posts", 0, {21, 0, 22}},
        {"PostQuitMessage(30), then two WM_QUITs", 30, {31, 32, 0}},
    };
    for (const auto &c : several) {
        say("%s posted to a window that is then destroyed\n", c.what);
        window = makeWindow();
        if (c.quitFirst)
            PostQuitMessage(c.quitFirst);
        for (WPARAM code : c.codes)
            PostMessageA(window, code ? WM_QUIT : WM_USER + 4, code, 0);
        DestroyWindow(window);
        drain("  what is left");
    }
}

HWND numbered(intptr_t value)
{
    // Turns a plain number into a filter handle that names no window created here.
    return reinterpret_cast<HWND>(value);
}

void filters()
{
    // A handle that no longer names a window, used below as a filter.
    HWND destroyed = makeWindow();
    DestroyWindow(destroyed);
    window = makeWindow();
    const struct {
        const char *name;
        HWND filter;
    } cases[] = {
        {"the window", window},
        {"-1", numbered(-1)},
        {"0xffff", numbered(0xFFFF)},
        {"1", numbered(1)},
        {"2", numbered(2)},
        {"0xfffe", numbered(0xFFFE)},
        {"a destroyed window", destroyed},
    };
    for (const auto &c : cases) {
        say("filter %s\n", c.name);
        // Each case puts one message for the window and one without a window on the queue. The
        // filter's choice shows which of the two it matches. Peeking without removing, then
        // removing, then draining leaves the queue empty for the next case.
        PostMessageA(window, WM_USER + 10, 10, 0);
        PostMessageA(nullptr, WM_USER + 11, 11, 0);
        MSG msg{};
        SetLastError(0);
        BOOL got = PeekMessageA(&msg, c.filter, 0, 0, PM_NOREMOVE);
        show("  PeekMessageA, not removing", got, msg);
        SetLastError(0);
        got = PeekMessageA(&msg, c.filter, 0, 0, PM_REMOVE);
        show("  PeekMessageA, removing", got, msg);
        drain("  left");
    }
    say("GetMessageA\n");
    // All three messages are posted before any GetMessageA call, so the calls find the queue
    // already filled.
    PostMessageA(window, WM_USER + 12, 12, 0);
    PostMessageA(nullptr, WM_USER + 13, 13, 0);
    PostMessageA(nullptr, WM_USER + 14, 14, 0);
    MSG msg{};
    show("  filter -1", GetMessageA(&msg, numbered(-1), 0, 0), msg);
    show("  filter 1", GetMessageA(&msg, numbered(1), 0, 0), msg);
    SetLastError(0);
    BOOL got = GetMessageA(&msg, destroyed, 0, 0);
    say("  filter a destroyed window -> %d, error %lu\n", got,
        static_cast<unsigned long>(GetLastError()));
    drain("  left");
    DestroyWindow(window);
}

int queueFiltersMain(const std::vector<std::string> &)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "conformance_filters";
    // Must come before any makeWindow call, because those windows use this class.
    RegisterClassA(&wc);
    quitSurvives();
    filters();
    return 0;
}

} // namespace

CONFORMANCE_SCENARIO(queue_filters, queueFiltersMain, nullptr);
