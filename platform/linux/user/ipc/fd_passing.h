// Descriptors handed over on a stream socket (SCM_RIGHTS), one with the
// first byte of the frame it belongs to.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <vector>

namespace w32u {

// send() of len bytes with fd attached to the first of them; without
// blocking, as send() with MSG_NOSIGNAL | MSG_DONTWAIT.
ssize_t sendWithFd(int sock, const void *bytes, size_t len, int fd);
// The same with `count` descriptors (at most 4).
ssize_t sendWithFds(int sock, const void *bytes, size_t len, const int *fds, int count);

// What came with a read besides the bytes.
struct ReceivedFds {
    std::vector<int> fds;   // close-on-exec; the caller owns them
    bool truncated = false; // more came than there was room for (the rest
                            // were closed by the system)
};

// recv() without blocking that also takes the descriptors sent with the
// bytes, close-on-exec from the start.
ssize_t recvWithFds(int sock, void *bytes, size_t len, ReceivedFds &got);

} // namespace w32u
