// DestroyWindow takes a window's family with it: the windows it owns first
// (each with its own family), then the window and its descendants, WM_DESTROY
// from the top down and WM_NCDESTROY from the bottom up. A window given a
// parent without WS_CHILD (or with WS_CHILD | WS_POPUP) is owned by that
// parent's top-level window. A child of another thread gets its messages on
// its own thread; a window that another thread owns outlives its owner.
#include "conformance.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

using namespace conformance_test;

namespace {

const char kClass[] = "conformance_families";

std::mutex namesMutex;
std::map<HWND, std::string> names;
std::thread::id mainThread;
// What windows of the other thread got, kept for the main thread to print:
// when that thread runs them depends on its scheduling.
std::vector<std::string> otherThreadLog;
std::atomic<bool> inDestroyWindow{false};

std::string nameOf(HWND window)
{
    std::lock_guard<std::mutex> lock(namesMutex);
    auto it = names.find(window);
    return it == names.end() ? "?" : it->second;
}

LRESULT CALLBACK recordingProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_DESTROY || msg == WM_NCDESTROY) {
        const char *what = msg == WM_DESTROY ? "WM_DESTROY" : "WM_NCDESTROY";
        if (std::this_thread::get_id() == mainThread) {
            say("  %s %s\n", what, nameOf(window).c_str());
        } else {
            std::string name = nameOf(window);
            std::lock_guard<std::mutex> lock(namesMutex);
            otherThreadLog.push_back(
                name + " got " + what +
                (msg == WM_DESTROY && inDestroyWindow ? " while DestroyWindow ran" : ""));
        }
        return 0;
    }
    return DefWindowProcA(window, msg, wParam, lParam);
}

HWND make(const char *name, DWORD style, HWND parent)
{
    HWND window =
        CreateWindowExA(0, kClass, name, style, 0, 0, 10, 10, parent, nullptr, nullptr, nullptr);
    if (!window) {
        say("cannot create %s (error %lu)\n", name, static_cast<unsigned long>(GetLastError()));
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(namesMutex);
    names[window] = name;
    return window;
}

void alive(const std::vector<HWND> &windows)
{
    say("  alive:");
    for (HWND w : windows)
        say(" %s %d", nameOf(w).c_str(), IsWindow(w) ? 1 : 0);
    say("\n");
}

void destroy(HWND window)
{
    say("DestroyWindow %s\n", nameOf(window).c_str());
    inDestroyWindow = true;
    BOOL ok = DestroyWindow(window);
    inDestroyWindow = false;
    say("  -> %d\n", ok);
}

// One parent with two children, a grandchild, two owned windows (one of
// them owning a window in turn), and a window owned through a child.
void wholeFamily()
{
    HWND top = make("top", WS_OVERLAPPEDWINDOW, nullptr);
    HWND child1 = make("child1", WS_CHILD, top);
    HWND child2 = make("child2", WS_CHILD, top);
    HWND grandchild = make("grandchild", WS_CHILD, child1);
    HWND owned1 = make("owned1", WS_POPUP, top);
    HWND owned2 = make("owned2", WS_OVERLAPPED, top);
    HWND ownedByOwned = make("owned-by-owned1", WS_POPUP, owned1);
    HWND viaChild = make("owned-via-child2", WS_POPUP, child2);
    HWND childPopup = make("child-popup", WS_CHILD | WS_POPUP, top);
    HWND other = make("unrelated", WS_POPUP, nullptr);
    std::vector<HWND> all = {top,    child1,       child2,   grandchild, owned1,
                             owned2, ownedByOwned, viaChild, childPopup, other};
    destroy(top);
    alive(all);
    DestroyWindow(other);
}

void oneBranch()
{
    HWND top = make("top", WS_OVERLAPPEDWINDOW, nullptr);
    HWND child1 = make("child1", WS_CHILD, top);
    HWND child2 = make("child2", WS_CHILD, top);
    HWND grandchild = make("grandchild", WS_CHILD, child1);
    HWND owned = make("owned1", WS_POPUP, top);
    std::vector<HWND> all = {top, child1, child2, grandchild, owned};
    destroy(child1);
    alive(all);
    destroy(owned);
    alive(all);
    destroy(top);
    alive(all);
}

// Windows of another thread: a child of our window and a window our window
// owns. The child's thread gets its messages (WM_DESTROY during the call,
// WM_NCDESTROY by the time the child is gone); the owned window stays. The
// thread serves its messages until told to end, then destroys what is left.
void otherThread()
{
    HWND top = make("top", WS_OVERLAPPEDWINDOW, nullptr);
    std::atomic<HWND> child{nullptr}, owned{nullptr};
    std::atomic<bool> made{false}, done{false};
    std::thread thread([&] {
        child = make("thread-child", WS_CHILD, top);
        owned = make("thread-owned", WS_POPUP, top);
        made = true;
        pumpUntil([&] { return done.load(); }, 20000);
        DestroyWindow(owned);
    });
    pumpUntil([&] { return made.load(); }, 10000);
    destroy(top);
    bool childGone = pumpUntil([&] { return !IsWindow(child); }, 10000);
    say("  the thread's child is gone: %d; its owned window is alive: %d\n", childGone ? 1 : 0,
        IsWindow(owned) ? 1 : 0);
    done = true;
    thread.join();
    std::lock_guard<std::mutex> lock(namesMutex);
    for (const std::string &line : otherThreadLog)
        say("  on the other thread: %s\n", line.c_str());
}

int familiesMain(const std::vector<std::string> &)
{
    mainThread = std::this_thread::get_id();
    WNDCLASSA wc{};
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = kClass;
    RegisterClassA(&wc);
    say("a whole family\n");
    wholeFamily();
    say("one branch\n");
    oneBranch();
    say("windows of another thread\n");
    otherThread();
    return 0;
}

} // namespace

CONFORMANCE_SCENARIO(families, familiesMain, nullptr);
