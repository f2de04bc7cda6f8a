/*
 * Sends and receives descriptors attached to stream-socket bytes, never blocking. sendWithFd is
 * sendWithFds with one descriptor, and sendWithFds packs every descriptor into one SCM_RIGHTS
 * control message. recvWithFds appends each descriptor it receives to ReceivedFds and records
 * whether the kernel truncated the control data.
 */
#include "fd_passing.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

namespace w32u {

namespace {
// Room for more descriptors than a peer of ours ever sends in one message,
// so that a peer sending several is seen to do so.
constexpr size_t kFdRoom = 4;
} // namespace

ssize_t sendWithFd(int sock, const void *bytes, size_t len, int fd)
{
    return sendWithFds(sock, bytes, len, &fd, 1);
}

ssize_t sendWithFds(int sock, const void *bytes, size_t len, const int *fds, int count)
{
    // The control buffer has room for kFdRoom descriptors only, so a count of 5 fails with EINVAL
    // before anything is sent.
    if (count < 1 || count > static_cast<int>(kFdRoom)) {
        errno = EINVAL;
        return -1;
    }
    iovec iov{const_cast<void *>(bytes), len};
    alignas(cmsghdr) char control[CMSG_SPACE(kFdRoom * sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    // Sized for exactly count descriptors: with count 2, the length is CMSG_SPACE(8) rather than
    // the whole buffer.
    msg.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr *c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(count * sizeof(int));
    memcpy(CMSG_DATA(c), fds, count * sizeof(int));
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE, and the call may send fewer
    // bytes than len.
    return sendmsg(sock, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
}

ssize_t recvWithFds(int sock, void *bytes, size_t len, ReceivedFds &got)
{
    iovec iov{bytes, len};
    alignas(cmsghdr) char control[CMSG_SPACE(kFdRoom * sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(sock, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0)
        return n;
    got.truncated = (msg.msg_flags & MSG_CTRUNC) != 0;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // For two descriptors, cmsg_len - CMSG_LEN(0) is 8 bytes, which gives a count of 2.
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            // Copied out because CMSG_DATA need not be aligned for int.
            memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            got.fds.push_back(fd);
        }
    }
    return n;
}

} // namespace w32u
