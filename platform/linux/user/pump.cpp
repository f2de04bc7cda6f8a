// Waiting for, and serving, what arrives for the calling thread.
#include "pump.h"
#include "identity.h"
#include "ipc.h"
#include "ipc_server.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <unistd.h>

namespace w32u {

int serveSentMessages(ThreadQueue &q)
{
    int served = serveCrossThreadSends(q);
    served += ipcServe(q);
    return served;
}

namespace {
// The receiving thread tells other processes that it waits, not hangs.
struct WaitNote {
    bool on = onReceivingThread();
    WaitNote() { if (on) noteWaitEnter(); }
    ~WaitNote() { if (on) noteWaitLeave(); }
};
} // namespace

bool waitForSent(ThreadQueue &q, int extraFd, int timeoutMs)
{
    WaitNote note;
    pollfd fds[2] = {{q.sendEp, POLLIN, 0}, {extraFd, POLLIN, 0}};
    int n = poll(fds, extraFd >= 0 ? 2 : 1, timeoutMs);
    return n > 0 && extraFd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void waitForAnything(ThreadQueue &q)
{
    WaitNote note;
    if (serverWaitForAnything(q))
        return;
    pollfd fds[2] = {{q.sendEp, POLLIN, 0}, {q.newPostFd, POLLIN, 0}};
    if (poll(fds, 2, -1) > 0 && fds[1].revents) {
        uint64_t count;
        while (read(q.newPostFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
}

} // namespace w32u
