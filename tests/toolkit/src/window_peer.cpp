/*
 * Runs a second copy of the test program as a window peer. With W32_TEST_PEER set, a static hook
 * runs peerMain before main; it makes a message-only hidden window and a top-level window titled
 * with the peer's name, then dispatches until told to quit. peerProc answers the numbered test
 * messages, some by sending to the window passed in wParam. In the test process, start launches
 * the peer, finds its top window by title and asks it for the hidden one, while reap and stop end
 * it. Marker files in the W32_STATION directory show a test when a hang begins and ends.
 */
#include "za_test/window_peer.h"

#include <w32layer.h>

#include "za_test/child_process.h"
#include "za_test/pump.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace za_test::window_peer {

namespace {

HWND g_top = nullptr;
HWND g_hidden = nullptr;
// Broadcast counts are kept per window, so a test can tell which of the two received each one.
int g_topCount = 0;
int g_hiddenCount = 0;
// Result of the last send a handler made itself; kLastResult returns it and resets it to 0.
LRESULT g_lastResult = 0;

long long nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Needs W32_STATION set, and gives for example $W32_STATION/release-4242 for process 4242.
std::string markerPath(const char *kind)
{
    return std::string(getenv("W32_STATION")) + "/" + kind + "-" + std::to_string(getpid());
}

void touchMarker(const char *kind)
{
    int fd = open(markerPath(kind).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
}

// A test ends a hang or a stall early by creating release-<pid>, so that it
// can hold the peer busy for as long as it needs and no longer.
bool releasedByTest()
{
    return access(markerPath("release").c_str(), F_OK) == 0;
}

// Busy (not waiting in the layer) for ms, or until the test releases it.
void busyFor(int ms)
{
    for (long long until = nowMs() + ms; nowMs() < until && !releasedByTest();)
        usleep(1000);
}

void touchHangMarker()
{
    touchMarker("hang");
}

// The end marker lets a test tell, without timing anything, whether a call
// of its own returned before or after the hang was over.
void hang(int ms)
{
    touchHangMarker();
    busyFor(ms);
    touchMarker("unhung");
}

int g_stallMs = 0;
bool g_release = false;
LRESULT g_counted = 0;

// Pumps sent messages (and reads posts into the queue) without taking posts.
void holdPosts(int ms)
{
    touchHangMarker();
    // Cleared here so that a kRelease from an earlier hold does not end this one; kRelease arrives
    // as a sent message during the peek below and sets it.
    g_release = false;
    MSG m;
    for (long long until = nowMs() + ms; !g_release && nowMs() < until; usleep(1000))
        PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);
}

LRESULT createOne()
{
    HWND w = CreateWindowExA(0, "PeerClass", "one", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                             nullptr);
    // An error code is shifted left by 8, so it never equals the success value 1: error 8 comes
    // back as 2048.
    if (!w)
        return static_cast<LRESULT>(GetLastError()) << 8;
    DestroyWindow(w);
    return 1;
}

LRESULT createMany(int count)
{
    int made = 0;
    // Top-level windows are left alive; the result is how many were made before count was reached
    // or a creation failed.
    while (made < count && CreateWindowExA(0, "PeerClass", "many", 0, 0, 0, 0, 0, nullptr, nullptr,
                                           nullptr, nullptr))
        ++made;
    return made;
}

void churn(int count)
{
    for (int i = 0; i < count; ++i) {
        HWND w = CreateWindowExA(0, "PeerClass", "churn", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 nullptr, nullptr);
        DestroyWindow(w);
    }
}

LRESULT CALLBACK peerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    HWND other = reinterpret_cast<HWND>(wParam);
    switch (msg) {
    case kAdd:
        return static_cast<LRESULT>(wParam) + lParam;
    case kCallBack:
        // Asks the other window to double lParam: lParam 5 gives 10 + 1000 = 1010.
        return SendMessageA(other, kDouble, static_cast<WPARAM>(lParam), 0) + 1000;
    case kGetHidden:
        return reinterpret_cast<LRESULT>(g_hidden);
    case kWhoAmI:
        return reinterpret_cast<LRESULT>(hwnd);
    case kDestroyHidden:
        return DestroyWindow(g_hidden);
    case kCounts:
        // Top count in the low 16 bits, hidden count above: 3 and 2 give 3 | 2 << 16 = 131075.
        return g_topCount | (g_hiddenCount << 16);
    case kRelay:
        // Passes this window as wParam, so the other window's kCallBack sends kDouble back here
        // while this send is still waiting.
        return SendMessageA(other, kCallBack, reinterpret_cast<WPARAM>(hwnd), lParam);
    case kBroadcastNow: {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutA(HWND_BROADCAST, kBroadcast, 0, 0, SMTO_NORMAL, 5000, &ignored);
        return 1;
    }
    case kHang:
        hang(static_cast<int>(lParam));
        return 1;
    case kSendBack:
        // The answer, 154 when the other window doubles 77, is kept for kLastResult instead of
        // being returned.
        g_lastResult = SendMessageA(other, kDouble, 77, 0);
        return 0;
    case kLastResult: {
        LRESULT r = g_lastResult;
        g_lastResult = 0;
        return r;
    }
    case kDouble:
        return static_cast<LRESULT>(wParam) * 2;
    case kPostThenSend:
        PostMessageA(other, kPosted, 0, 0);
        SendMessageA(other, kSentAfter, 0, 0);
        return 1;
    case kSendBig: {
        std::vector<unsigned char> data = bigData();
        COPYDATASTRUCT cds{kBigTag, static_cast<DWORD>(data.size()), data.data()};
        g_lastResult = SendMessageA(other, WM_COPYDATA, reinterpret_cast<WPARAM>(hwnd),
                                    reinterpret_cast<LPARAM>(&cds));
        return 0;
    }
    case kPostTo:
        PostMessageA(other, kPosted, 0, 0);
        return 0;
    case kChurn:
        churn(static_cast<int>(lParam));
        return lParam;
    case kQuit:
        PostQuitMessage(0);
        return 0;
    case kStallLoop:
        // Only records the length: the stall runs in peerMain once this dispatch has returned.
        g_stallMs = static_cast<int>(lParam);
        return 0;
    case kBlockedCall: {
        DWORD_PTR r = 0;
        SendMessageTimeoutA(other, kHang, 0, lParam, SMTO_BLOCK, 30000, &r);
        return static_cast<LRESULT>(r);
    }
    case kCreateOne:
        return createOne();
    case kCreateMany:
        return createMany(static_cast<int>(lParam));
    case kHoldPosts:
        holdPosts(static_cast<int>(lParam));
        return 0;
    case kRelease:
        g_release = true;
        return 1;
    case kCounted:
        // kCounted returns the running count after adding one; kTakeCount returns it and starts it
        // again from 0.
        return ++g_counted;
    case kTakeCount: {
        LRESULT n = g_counted;
        g_counted = 0;
        return n;
    }
    case kBroadcast:
    case kPrivateBroadcast:
        (hwnd == g_top ? g_topCount : g_hiddenCount)++;
        return 1;
    case WM_COPYDATA: {
        auto *cds = reinterpret_cast<COPYDATASTRUCT *>(lParam);
        // The hash is taken before the buffer is overwritten with a fixed byte.
        LRESULT h = copyDataHash(*cds);
        // Scribbles over its copy: the sender's data must not change.
        if (cds->cbData)
            memset(cds->lpData, 0xAA, cds->cbData);
        return h;
    }
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

int peerMain(const char *name)
{
    if (const char *limit = getenv("W32_TEST_NOFILE")) {
        // Sets both the soft and the hard limit on open descriptors to the number given.
        rlimit r{static_cast<rlim_t>(atoi(limit)), static_cast<rlim_t>(atoi(limit))};
        setrlimit(RLIMIT_NOFILE, &r);
    }
    WNDCLASSA wc{};
    wc.lpfnWndProc = peerProc;
    wc.lpszClassName = "PeerClass";
    RegisterClassA(&wc);
    g_hidden = CreateWindowExA(0, "PeerClass", "hidden", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               nullptr, nullptr);
    g_top = CreateWindowExA(0, "PeerClass", name, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!g_hidden || !g_top)
        return 3;
    MSG m;
    // Ends when kQuit's PostQuitMessage makes GetMessageA return 0, or on an error. Messages are
    // dispatched without translation.
    while (GetMessageA(&m, nullptr, 0, 0) > 0) {
        DispatchMessageA(&m);
        if (g_stallMs > 0) {
            // Busy outside any procedure: a thread that does not pump.
            touchHangMarker();
            busyFor(g_stallMs);
            g_stallMs = 0;
        }
    }
    return 0;
}

} // namespace

LRESULT copyDataHash(const COPYDATASTRUCT &cds)
{
    uint32_t h = 2166136261u;
    auto mix = [&h](const void *p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            h = (h ^ static_cast<const unsigned char *>(p)[i]) * 16777619u;
    };
    // dwData is widened to 64 bits before mixing, so the hash of the same fields does not depend
    // on the width of its type.
    uint64_t d = cds.dwData;
    mix(&d, sizeof d);
    mix(&cds.cbData, sizeof cds.cbData);
    if (cds.cbData)
        mix(cds.lpData, cds.cbData);
    // Each byte is xored into the hash, which is then multiplied; the top bit is cleared so the
    // result is never negative.
    return static_cast<LRESULT>(h & 0x7FFFFFFF);
}

std::vector<unsigned char> bigData()
{
    std::vector<unsigned char> data(1u << 20);
    // 1 MiB where byte i is the low 8 bits of i * 31 + i / 4096: byte 1 is 31 and byte 4096 is 1.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 31 + (i >> 12));
    return data;
}

void runIfPeer()
{
    const char *name = getenv("W32_TEST_PEER");
    // exit, not _exit: the sanitizers' checks at exit run for the peer too.
    if (name && *name)
        exit(peerMain(name));
}

namespace {
// Before main: a peer never reaches GoogleTest.
struct PeerHook {
    PeerHook() { runIfPeer(); }
} g_hook;
} // namespace

Process start(const std::string &name, const std::vector<std::string> &extraEnv)
{
    Process p;
    p.name = name;
    p.stderrPath = std::string(getenv("W32_STATION")) + "/stderr-" + name;
    p.child = std::make_unique<za_test::ChildProcess>();
    // Waiting for a peer serves nothing of ours: a test decides when its own
    // window takes messages.
    p.child->serveMessages(false);
    std::vector<std::string> env{"W32_TEST_PEER=" + name};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    if (!p.child->startSelf({}, env, p.stderrPath))
        return p;
    p.pid = static_cast<int>(p.child->pid());
    // Looks for the top window by class and title for up to 10 seconds. top holds the last lookup,
    // null if the window never appeared, and then no hidden window is asked for.
    za_test::pollUntil([&] { return (p.top = FindWindowA("PeerClass", name.c_str())) != nullptr; },
                       10000);
    if (p.top)
        p.hidden = reinterpret_cast<HWND>(SendMessageA(p.top, kGetHidden, 0, 0));
    return p;
}

bool reap(Process &p, int timeoutMs)
{
    if (!p.child || !p.pid)
        return true;
    // A wait that runs out leaves pid set, so the peer can still be reaped or stopped later.
    if (p.child->wait(timeoutMs) < 0)
        return false;
    p.pid = 0;
    return true;
}

int stop(Process &p)
{
    if (!p.child || !p.pid)
        return -1;
    // Posts kQuit, and a peer that has not exited within 5 seconds is killed and waited for again.
    // The returned status is the first wait's, negative when the kill was needed, and pid is
    // cleared either way.
    PostMessageA(p.top, kQuit, 0, 0);
    int status = p.child->wait(5000);
    if (status < 0) {
        p.child->kill();
        p.child->wait(5000);
    }
    p.pid = 0;
    return status;
}

} // namespace za_test::window_peer
