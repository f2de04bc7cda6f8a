/*
 * Sets up each IPC test with a private station and a window of this process whose procedure
 * records every WM_COPYDATA and WM_USER-or-above message into received. send sets g_inOwnSend
 * around SendMessageA, so each record shows whether it arrived while this process was blocked in
 * its own send. TearDown stops the peers, scans their stderr for sanitizer reports, destroys the
 * window and drains the queue before dropping the station. The marker helpers test, create or
 * remove files named kind-pid in the station directory.
 */
#include "ipc_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <fstream>
#include <sstream>

namespace platform_test {

std::vector<Received> IpcTest::received;

namespace {
bool g_inOwnSend = false;

LRESULT CALLBACK ownProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COPYDATA) {
        IpcTest::received.push_back({msg, wParam, InSendMessage(), g_inOwnSend});
        // Answers with the hash of the copied bytes, so the sender can check what arrived.
        return peer::copyDataHash(*reinterpret_cast<COPYDATASTRUCT *>(lParam));
    }
    if (msg >= WM_USER) {
        IpcTest::received.push_back({msg, wParam, InSendMessage(), g_inOwnSend});
        if (msg == peer::kDouble)
            return static_cast<LRESULT>(wParam) * 2;
        return 1;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}
} // namespace

long long nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 2 s and 5,000,000 ns give 2005 ms.
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

void IpcTest::SetUp()
{
    received.clear();
    station_ = std::make_unique<PrivateStation>();
    WNDCLASSA wc{};
    wc.lpfnWndProc = ownProc;
    wc.lpszClassName = "OwnClass";
    // Registration fails if the class is still registered, which is why TearDown unregisters it.
    ASSERT_NE(RegisterClassA(&wc), 0);
    own_ = CreateWindowExA(0, "OwnClass", "own", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(own_, nullptr);
}

void IpcTest::TearDown()
{
    for (auto &p : peers_) {
        // A peer without a pid is not stopped, but its stderr is still scanned.
        if (p->pid) {
            EXPECT_EQ(peer::stop(*p), 0) << "peer " << p->name << " did not quit cleanly";
        }
        // A peer's sanitizer reports would otherwise go with the station.
        std::ifstream in(p->stderrPath);
        std::stringstream log;
        log << in.rdbuf();
        if (log.str().find("Sanitizer") != std::string::npos ||
            log.str().find("runtime error") != std::string::npos)
            ADD_FAILURE() << "peer " << p->name << " reported:\n" << log.str();
    }
    peers_.clear();
    DestroyWindow(own_);
    UnregisterClassA("OwnClass", nullptr);
    MSG m;
    // Drops messages still queued so none reach the next test.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    station_.reset();
}

peer::Process &IpcTest::startPeer(const std::string &name, const std::vector<std::string> &env)
{
    peers_.push_back(std::make_unique<peer::Process>(peer::start(name, env)));
    peer::Process &p = *peers_.back();
    EXPECT_NE(p.top, nullptr) << "peer " << name << " did not come up";
    EXPECT_NE(p.hidden, nullptr);
    return p;
}

LRESULT IpcTest::send(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Restored rather than cleared, so a send nested inside another leaves the outer one's flag
    // set.
    bool saved = g_inOwnSend;
    g_inOwnSend = true;
    LRESULT r = SendMessageA(w, msg, wParam, lParam);
    g_inOwnSend = saved;
    return r;
}

namespace {
std::string markerPath(const std::string &station, const char *kind, int pid)
{
    // For example, station "/s", kind "hang", pid 42 gives "/s/hang-42".
    return station + "/" + kind + "-" + std::to_string(pid);
}

bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}
} // namespace

bool waitForMarker(const std::string &station, int pid)
{
    const std::string marker = markerPath(station, "hang", pid);
    return za_test::pollUntil([&] { return exists(marker); }, 10000);
}

bool hangEnded(const std::string &station, int pid)
{
    return exists(markerPath(station, "unhung", pid));
}

void releaseHang(const std::string &station, int pid)
{
    // An empty file is enough: its existence is the signal.
    std::ofstream(markerPath(station, "release", pid)).flush();
}

void forgetMarkers(const std::string &station, int pid)
{
    unlink(markerPath(station, "hang", pid).c_str());
    unlink(markerPath(station, "unhung", pid).c_str());
    unlink(markerPath(station, "release", pid).c_str());
}

} // namespace platform_test
