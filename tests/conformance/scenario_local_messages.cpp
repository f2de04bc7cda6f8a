// Messages within one thread: sends call the procedure at once (nested too),
// posts wait in the queue in order, filters, PM_NOREMOVE, the quit message,
// and posts for a window that is destroyed before they are fetched.
#include "conformance.h"

#include "peer_link.h"

using namespace conformance_test;

namespace {

// Assigned in localMessagesMain; record and drain use them only to name windows in the transcript.
HWND first, second;

// Messages below WM_USER are left unhandled. Any other message gets (msg - WM_USER) * 10, for
// example WM_USER+5 answers 50.
bool record(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result)
{
    if (msg < WM_USER)
        return false;
    const char *who = window == first ? "first" : window == second ? "second" : "other";
    say("  %s got WM_USER+%u wParam=0x%lx lParam=0x%lx InSendMessage=%d\n", who, msg - WM_USER,
        static_cast<unsigned long>(static_cast<DWORD>(wParam)),
        static_cast<unsigned long>(static_cast<DWORD>(lParam)), InSendMessage() ? 1 : 0);
    // The chain runs first WM_USER+1, then second WM_USER+2, then first WM_USER+3. The innermost
    // answers 30, second adds 1 for 31, and first adds 1 for 32.
    if (msg == WM_USER + 1 && window == first) {
        // A nested send from inside a handler, to another window and back.
        LRESULT inner = SendMessageA(second, WM_USER + 2, 0, 0);
        say("  first: nested send returned %ld\n", static_cast<long>(inner));
        *result = inner + 1;
        return true;
    }
    if (msg == WM_USER + 2 && window == second) {
        *result = SendMessageA(first, WM_USER + 3, 0, 0) + 1;
        return true;
    }
    *result = static_cast<LRESULT>(msg - WM_USER) * 10;
    return true;
}

// Removes every message matching the filter until none is left; low and high both 0 means any
// message.
void drain(const char *what, HWND filterWindow, UINT low, UINT high)
{
    say("%s\n", what);
    MSG msg;
    while (PeekMessageA(&msg, filterWindow, low, high, PM_REMOVE)) {
        // WM_QUIT has no window, so it is printed and not dispatched.
        if (msg.message == WM_QUIT) {
            say("  WM_QUIT wParam=%lu\n", static_cast<unsigned long>(msg.wParam));
            continue;
        }
        const char *who = msg.hwnd == first ? "first" : msg.hwnd == second ? "second" : "other";
        say("  fetched WM_USER+%u for %s\n", msg.message - WM_USER, who);
        // Returns what record answered, for example 100 for WM_USER+10.
        LRESULT result = DispatchMessageA(&msg);
        say("  DispatchMessageA -> %ld\n", static_cast<long>(result));
    }
}

int localMessagesMain(const std::vector<std::string> &)
{
    first = createScenarioWindow(record);
    second = createScenarioWindow(record);
    if (!first || !second)
        return 1;

    say("send with full-width values\n");
    // record prints both parameters as 32-bit DWORD values; WM_USER+5 answers 50.
    LRESULT result =
        SendMessageA(first, WM_USER + 5, static_cast<WPARAM>(0xFFFFFFFFu), static_cast<LPARAM>(-1));
    say("  -> %ld\n", static_cast<long>(result));
    say("nested sends\n");
    result = SendMessageA(first, WM_USER + 1, 0, 0);
    say("  -> %ld\n", static_cast<long>(result));

    say("posts wait for the loop\n");
    // The three posts are queued in order across both windows.
    PostMessageA(first, WM_USER + 10, 1, 0);
    PostMessageA(second, WM_USER + 11, 2, 0);
    PostMessageA(first, WM_USER + 12, 3, 0);
    say("  a send meanwhile:\n");
    // The send runs record at once, ahead of the three queued posts.
    SendMessageA(second, WM_USER + 6, 0, 0);
    MSG peeked;
    // Looks at the head of the queue without removing it, so the drains below still see that
    // message.
    BOOL any = PeekMessageA(&peeked, nullptr, 0, 0, PM_NOREMOVE);
    say("  PM_NOREMOVE -> %d WM_USER+%u\n", any ? 1 : 0, any ? peeked.message - WM_USER : 0);
    // Low and high are both WM_USER+12, so only that post is taken.
    drain("fetch only WM_USER+12", nullptr, WM_USER + 12, WM_USER + 12);
    // The window filter is second, and the range 0 to 0 lets any of its messages through.
    drain("fetch only the second window's", second, 0, 0);
    drain("fetch the rest", nullptr, 0, 0);
    say("empty queue -> %d\n", PeekMessageA(&peeked, nullptr, 0, 0, PM_REMOVE) ? 1 : 0);

    say("posts for a window destroyed before they are fetched\n");
    HWND doomed = createScenarioWindow(record);
    PostMessageA(doomed, WM_USER + 20, 0, 0);
    PostMessageA(first, WM_USER + 21, 0, 0);
    // WM_USER+20 is still queued for doomed when it is destroyed, so the drain shows whether that
    // post is ever fetched.
    DestroyWindow(doomed);
    drain("fetch after the destruction", nullptr, 0, 0);

    say("quit\n");
    PostMessageA(first, WM_USER + 30, 0, 0);
    // The quit message sits between two posts.
    PostQuitMessage(7);
    PostMessageA(first, WM_USER + 31, 0, 0);
    MSG msg;
    for (int i = 0; i < 4; ++i) {
        // GetMessageA returns 0 when it takes WM_QUIT, which ends the loop; wParam is then the 7
        // given to PostQuitMessage.
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        say("  GetMessageA -> %d WM_USER+%d wParam=%lu\n", got,
            static_cast<int>(msg.message) - WM_USER, static_cast<unsigned long>(msg.wParam));
        if (!got)
            break;
        DispatchMessageA(&msg);
    }
    drain("after the quit", nullptr, 0, 0);
    SetLastError(0);
    // doomed was destroyed above, so this shows what a post to a dead handle returns.
    BOOL posted = PostMessageA(doomed, WM_USER, 0, 0);
    say("post to the destroyed window -> %d, error %lu\n", posted ? 1 : 0,
        static_cast<unsigned long>(GetLastError()));
    DestroyWindow(first);
    DestroyWindow(second);
    return 0;
}

} // namespace

CONFORMANCE_SCENARIO(local_messages, localMessagesMain, nullptr);
