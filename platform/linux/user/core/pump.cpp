// Waiting for, and serving, what arrives for the calling thread.
#include "pump.h"

#include "transport.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <unistd.h>

namespace w32u {

// Returns how many sends it served, those from this process's threads first, then those from other
// processes; w32DispatchPending adds this to its count.
int serveSentMessages(ThreadQueue &q)
{
    int served = serveCrossThreadSends(q);
    served += ipcServe(q);
    return served;
}

bool waitForSent(ThreadQueue &q, int extraFd, int timeoutMs)
{
    WaitNote note;
    pollfd fds[2] = {{q.sendEp, POLLIN, 0}, {extraFd, POLLIN, 0}};
    // With a negative extraFd only the send endpoint is polled, so the result is always false.
    int n = poll(fds, extraFd >= 0 ? 2 : 1, timeoutMs);
    return n > 0 && extraFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void waitForAnything(ThreadQueue &q)
{
    WaitNote note;
    if (ipcWaitForAnything(q))
        return;
    pollfd fds[2] = {{q.sendEp, POLLIN, 0}, {q.newPostFd, POLLIN, 0}};
    // Reading the eventfd resets its counter to zero, so the next wait blocks until a new post or
    // PostQuitMessage writes to it again.
    if (poll(fds, 2, -1) > 0 && fds[1].revents) {
        uint64_t count;
        while (read(q.newPostFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
}

} // namespace w32u
