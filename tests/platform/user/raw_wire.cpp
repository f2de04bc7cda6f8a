/*
 * Builds the layer's frames byte by byte from the RawHeader and RawHello layouts and writes them
 * to a raw Unix socket, optionally with descriptors attached. rawConnect reaches a process's
 * socket at station/p/PID.sock. closedByPeer and takenByPeer then watch what the peer does with
 * the connection: whether it hangs up, and whether it has drained what was written.
 */
#include "raw_wire.h"

#include "ipc_fixture.h"

#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform_test {

std::string bytesOf(const void *p, size_t n)
{
    return std::string(static_cast<const char *>(p), n);
}

std::string hello(uint32_t magic, uint16_t version)
{
    // The header's size counts the body only, here sizeof(RawHello): 12 bytes for its four fields.
    RawHeader h{sizeof(RawHello), 1, 0, 0};
    RawHello body{magic, version, 0, static_cast<uint32_t>(getpid())};
    return bytesOf(&h, sizeof h) + bytesOf(&body, sizeof body);
}

std::string header(uint32_t size, uint16_t type, uint32_t id)
{
    RawHeader h{size, type, 0, id};
    return bytesOf(&h, sizeof h);
}

std::string sendFrame(HWND target, UINT msg, uint64_t wParam, uint64_t lParam, uint32_t id)
{
    // The 40-byte body holds the target handle cut to 32 bits at offset 0, msg at 4, wParam at 8
    // and lParam at 16; bytes 24 to 39 stay zero.
    std::string body(40, '\0');
    uint32_t t = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
    memcpy(&body[0], &t, 4);
    memcpy(&body[4], &msg, 4);
    memcpy(&body[8], &wParam, 8);
    memcpy(&body[16], &lParam, 8);
    return header(40, 2, id) + body;
}

bool sendWithFds(int fd, const std::string &bytes, const std::vector<int> &fds)
{
    if (fds.empty())
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    iovec iov{const_cast<char *>(bytes.data()), bytes.size()};
    std::vector<char> control(CMSG_SPACE(fds.size() * sizeof(int)));
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
    memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
    // True only when one call took every byte; a short write counts as a refusal, the same as an
    // error.
    return sendmsg(fd, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

int rawConnect(const std::string &station, int pid)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/p/%d.sock", station.c_str(), pid);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool closedByPeer(int fd, int timeoutMs)
{
    char buf[4096];
    // Waits in polls of 100 ms. Data that arrives is read and thrown away; only a zero-byte read
    // or a reset counts as closed.
    for (long long until = nowMs() + timeoutMs; nowMs() < until;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) == 1) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                return true;
        }
    }
    return false;
}

bool takenByPeer(int fd)
{
    int queued = -1;
    // SIOCOUTQ reports the bytes still in the send queue. A failing ioctl counts as not taken.
    return ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0;
}

} // namespace platform_test
