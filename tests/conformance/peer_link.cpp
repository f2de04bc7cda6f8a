/*
 * Links a scenario's main process with a peer copy of the same program, each of which owns one
 * message-only window. createScenarioWindow registers the window class once and ties each window
 * to its Handler in a table that the whole process shares. PeerLink::start creates the main
 * window, starts "--peer scenario <window number> extra...", and pumps messages until MSG_HELLO
 * records the peer's window. runPeer is the other end: it creates its own window, sends MSG_HELLO,
 * and pumps messages until MSG_FINISH arrives or the main window is gone. finish posts MSG_FINISH
 * and then collects the peer's exit code.
 */
#include "peer_link.h"

#include <stdio.h>
#include <stdlib.h>

namespace conformance_test {

namespace {

const char className[] = "conformance_peer_window";

// Every window of this class has its handler in a table of the process;
// the scenarios are single-threaded.
struct Entry {
    HWND window;
    Handler handler;
};
std::vector<Entry> &entries()
{
    static std::vector<Entry> all;
    return all;
}
// Messages sent while CreateWindowExA is still running arrive before the window is in entries(),
// so windowProc falls back to this handler.
Handler pendingHandler; // for the messages of creation

LRESULT CALLBACK windowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    const Handler *handler = nullptr;
    // The loop does not stop at the first match, so when one handle value appears twice, the entry
    // added last is the one used.
    for (const Entry &e : entries())
        if (e.window == window)
            handler = &e.handler;
    if (!handler && pendingHandler)
        handler = &pendingHandler;
    LRESULT result = 0;
    // When the handler is empty or returns false, the message goes to DefWindowProcA.
    if (handler && *handler && (*handler)(window, msg, wParam, lParam, &result))
        return result;
    return DefWindowProcA(window, msg, wParam, lParam);
}

bool registerClass()
{
    static bool done = false;
    if (done)
        return true;
    WNDCLASSA wc{};
    wc.lpfnWndProc = windowProc;
    wc.lpszClassName = className;
    // A failed registration leaves done false, so the next call tries to register again.
    done = RegisterClassA(&wc) != 0;
    return done;
}

} // namespace

HWND createScenarioWindow(const Handler &handler, HWND parent)
{
    if (!registerClass())
        return nullptr;
    pendingHandler = handler;
    // The window has zero size and no style. The default parent HWND_MESSAGE makes it a
    // message-only window, while a null parent makes it a top-level one.
    HWND window = CreateWindowExA(0, className, "conformance", 0, 0, 0, 0, 0, parent, nullptr,
                                  nullptr, nullptr);
    // Clearing the handler right after creation means that messages for windows missing from the
    // table go straight to DefWindowProcA.
    pendingHandler = nullptr;
    if (window)
        entries().push_back({window, handler});
    return window;
}

bool PeerLink::start(const char *scenario, const Handler &handler, std::vector<std::string> extra)
{
    Handler withHello = [this, handler](HWND w, UINT msg, WPARAM wParam, LPARAM lParam,
                                        LRESULT *result) {
        if (msg == MSG_HELLO) {
            // wParam carries the peer's window as a 32-bit number, and the answer 1 is what
            // runPeer checks for.
            peer_ = handleFrom(static_cast<DWORD>(wParam));
            *result = 1;
            return true;
        }
        return handler && handler(w, msg, wParam, lParam, result);
    };
    main_ = createScenarioWindow(withHello);
    if (!main_) {
        say("cannot create the main window (error %lu)\n",
            static_cast<unsigned long>(GetLastError()));
        return false;
    }
    // For example, with main window value 4660 the peer gets "--peer copydata 4660"; main() then
    // passes {"4660"} to the peer function, and mainWindowOf reads args[0].
    std::vector<std::string> args{scenario, std::to_string(handleValue(main_))};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.begin(), "--peer");
    // The peer writes nothing to the transcript: its standard output is ours
    // to read, and nobody does.
    if (!process_.startSelf(args, {})) {
        say("cannot start the peer\n");
        return false;
    }
    // running_ is set before the wait, so a peer that never announces itself is still ended by
    // finish or by the destructor.
    running_ = true;
    // MSG_HELLO is a send into this thread, so it is handled only while messages are pumped; the
    // bound is 10 seconds.
    if (!pumpUntil([this] { return peer_ != nullptr; }, 10000)) {
        say("the peer did not announce itself\n");
        return false;
    }
    return true;
}

int PeerLink::finish()
{
    if (!running_)
        return -1;
    // When the peer never announced itself, there is no window to post to, and waitForExit's
    // timeout followed by a kill ends it instead.
    if (peer_)
        PostMessageA(peer_, MSG_FINISH, 0, 0);
    return waitForExit();
}

int PeerLink::waitForExit(int timeoutMs)
{
    if (!running_)
        return -1;
    // Serves our window meanwhile: the peer may still be sending to it.
    const int code = process_.wait(timeoutMs);
    // A negative code means the wait ran out, so the peer is killed and waited for again; the
    // negative code is still what is returned.
    if (code < 0) {
        process_.kill();
        process_.wait();
    }
    running_ = false;
    return code;
}

void PeerLink::kill()
{
    if (!running_)
        return;
    process_.kill();
    waitForExit();
}

PeerLink::~PeerLink()
{
    if (running_)
        finish();
}

HWND mainWindowOf(const std::vector<std::string> &args)
{
    // The number is parsed as decimal; text that is not a number gives 0, which is a null handle.
    return args.empty() ? nullptr
                        : handleFrom(static_cast<DWORD>(strtoul(args[0].c_str(), nullptr, 10)));
}

int runPeer(const std::vector<std::string> &args, const Handler &handler,
            const std::function<bool(HWND self, HWND main)> &beforeLoop)
{
    if (args.empty()) {
        fprintf(stderr, "conformance peer: no main window given\n");
        return 2;
    }
    HWND main = mainWindowOf(args);
    bool finished = false;
    Handler withFinish = [&finished, handler](HWND w, UINT msg, WPARAM wParam, LPARAM lParam,
                                              LRESULT *result) {
        if (msg == MSG_FINISH) {
            finished = true;
            *result = 1;
            return true;
        }
        return handler && handler(w, msg, wParam, lParam, result);
    };
    HWND self = createScenarioWindow(withFinish);
    if (!self) {
        fprintf(stderr, "conformance peer: cannot create a window (error %lu)\n",
                static_cast<unsigned long>(GetLastError()));
        return 3;
    }
    // The send blocks until the main window handles it; any answer other than 1, including 0 from
    // DefWindowProcA, ends the peer with 4.
    if (SendMessageA(main, MSG_HELLO, handleValue(self), 0) != 1) {
        fprintf(stderr, "conformance peer: the main window did not answer\n");
        return 4;
    }
    // When beforeLoop returns false, the peer leaves at once with 0 and never enters the loop.
    if (beforeLoop && !beforeLoop(self, main))
        return 0;
    // A main process that died leaves us nothing to wait for.
    while (!finished && IsWindow(main))
        pumpUntil([&finished] { return finished; }, 100);
    DestroyWindow(self);
    return 0;
}

} // namespace conformance_test
