// Arbitrary bytes on a connection to this process's own station socket, as
// any process of the user could write them: the layer's frame reading,
// handshake and message decoding, end to end through its public entry
// points. Input: byte 0 bit 0 set: a valid handshake goes first; the rest is
// written to the socket as it stands, then the writing side is closed.
// Besides memory faults it checks that the connection is closed after the
// end of input (no hang), and that the process's window still answers.
#include "fuzz_station.h"
#include "w32layer.h"

#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr UINT ping = WM_APP + 7;
HWND window;
std::string socketPath;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "frames: %s\n", what);
    std::abort();
}

LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == ping)
        return 42;
    return DefWindowProcA(w, msg, wParam, lParam);
}

void makeWindow()
{
    window = CreateWindowExA(0, "zaFuzzFrames", "frames", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                             nullptr);
    if (!window)
        fail("cannot create the window");
}

// The handshake as the layer's peers send it: header (size, type 1, flags,
// id), then magic "W32L", version 1, reserved, pid.
std::vector<uint8_t> hello()
{
    struct {
        uint32_t size;
        uint16_t type, flags;
        uint32_t id;
        uint32_t magic;
        uint16_t version, reserved;
        uint32_t pid;
    } h{12, 1, 0, 0, 0x4C323357, 1, 0, static_cast<uint32_t>(getpid())};
    const uint8_t *p = reinterpret_cast<const uint8_t *>(&h);
    return std::vector<uint8_t>(p, p + sizeof h);
}

int connectToSelf()
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        fail("cannot connect to the own station socket");
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    zafuzz::usePrivateStation();
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = "zaFuzzFrames";
    RegisterClassA(&wc);
    makeWindow();
    socketPath = std::string(std::getenv("W32_STATION")) + "/p/" + std::to_string(getpid()) + ".sock";
    if (access(socketPath.c_str(), F_OK) != 0)
        fail("the station socket is not where it was expected");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<uint8_t> bytes;
    if (data[0] & 1)
        bytes = hello();
    bytes.insert(bytes.end(), data + 1, data + size);

    const int fd = connectToSelf();
    size_t written = 0;
    const auto start = std::chrono::steady_clock::now();
    bool eof = false;
    if (bytes.empty())
        shutdown(fd, SHUT_WR);
    while (!eof) {
        if (written < bytes.size()) {
            ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN)
                written = bytes.size(); // the layer closed it early: fine
            if (written == bytes.size())
                shutdown(fd, SHUT_WR);
        }
        w32DispatchPending();
        char sink[4096];
        ssize_t n = read(fd, sink, sizeof sink);
        if (n == 0 || (n < 0 && errno != EAGAIN))
            eof = true;
        if (!eof && n < 0) {
            pollfd p{w32EventFd(), POLLIN, 0};
            poll(&p, 1, 10);
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(8))
            fail("the connection was not closed after the end of input");
    }
    close(fd);
    while (w32DispatchPending() > 0) {
    }
    // A carried WM_CLOSE may legitimately have ended the window.
    if (!IsWindow(window))
        makeWindow();
    else if (SendMessageA(window, ping, 0, 0) != 42)
        fail("the window no longer answers");
    return 0;
}
