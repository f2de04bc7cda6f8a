/*
 * Runs the raw ping-pong. The constructor opens a socketpair or two pipes, forks a child that
 * echoes each size-byte message back, and keeps the parent's ends. roundTrips writes and reads
 * whole messages and times them. The destructor closes the parent's ends, so the child's read hits
 * end of file and the child exits; the destructor then reaps it.
 */
#include "raw_pingpong.h"

#include "bench_harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zabench {
namespace {

// Loops over short reads and EINTR. End of file or an error gives false, which is also what ends
// the child's echo loop.
bool readFull(int fd, char *buf, std::size_t n)
{
    while (n > 0) {
        ssize_t r = read(fd, buf, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        buf += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool writeFull(int fd, const char *buf, std::size_t n)
{
    while (n > 0) {
        ssize_t r = write(fd, buf, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        buf += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Leaves through _exit, so the forked child runs none of the atexit handlers or destructors it
// inherited from the parent.
[[noreturn]] void echo(int in, int out, std::size_t size)
{
    std::vector<char> buf(size);
    while (readFull(in, buf.data(), size) && writeFull(out, buf.data(), size)) {
    }
    _exit(0);
}

} // namespace

RawPingPong::RawPingPong(std::size_t bytes, Channel channel) : size(bytes)
{
    int parentIn = -1, parentOut = -1, childIn = -1, childOut = -1;
    if (channel == Channel::SocketPair) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
            std::perror("bench: socketpair");
            return;
        }
        // One socket carries both directions, so each side's in and out are the same descriptor;
        // the close calls below test for that.
        parentIn = parentOut = sv[0];
        childIn = childOut = sv[1];
    } else {
        int down[2], up[2];
        if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) {
            std::perror("bench: pipe");
            return;
        }
        parentOut = down[1];
        childIn = down[0];
        childOut = up[1];
        parentIn = up[0];
    }
    pid_t pid = fork();
    // The child closes the parent's ends, so that once the parent closes its own, the child sees
    // end of file.
    if (pid == 0) {
        pinPeer();
        if (parentIn != childIn)
            close(parentIn);
        if (parentOut != parentIn && parentOut != childOut)
            close(parentOut);
        echo(childIn, childOut, size);
    }
    close(childIn);
    if (childOut != childIn)
        close(childOut);
    if (pid < 0) {
        std::perror("bench: fork");
        close(parentIn);
        if (parentOut != parentIn)
            close(parentOut);
        return;
    }
    toChild = parentOut;
    fromChild = parentIn;
    child = pid;
}

RawPingPong::~RawPingPong()
{
    if (toChild >= 0)
        close(toChild);
    if (fromChild >= 0 && fromChild != toChild)
        close(fromChild);
    // Polls up to 1000 times, 1 ms apart, so a child gets about one second to exit before the
    // kill.
    if (child > 0) {
        // The child ends on end of file; the kill only covers a stuck one.
        int status;
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(child, &status, WNOHANG) == child)
                return;
            usleep(1000);
        }
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
}

double RawPingPong::roundTrips(int n)
{
    std::vector<char> buf(size, 'x');
    const double start = nowSeconds();
    for (int i = 0; i < n; ++i) {
        if (!writeFull(toChild, buf.data(), size) || !readFull(fromChild, buf.data(), size))
            return -1;
    }
    // Gives the average per trip: for example, 0.04 s over 20000 trips gives 2 us each.
    return (nowSeconds() - start) / n;
}

} // namespace zabench
