/*
 * Turns a stream socket into frames, each a header plus a body of the size that header announces.
 * readSome appends received bytes to the window [start, end) of buf. nextFrame checks the front
 * header and moves one frame out. notePartial times how long an incomplete frame has waited.
 * writeFrame sends without blocking and bounds its wait by stallTimeoutMs.
 */
#include "conn.h"

#include "diag.h"
#include "ipc_server.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace w32u {

namespace {

constexpr size_t kChunk = 64 * 1024;

size_t buffered(const Conn &c) { return c.end - c.start; }

// Body size of the frame at the front, or 0 while its header is incomplete.
bool frontHeader(const Conn &c, FrameHeader &h)
{
    // Returns false until a whole header is buffered. The header is copied out with memcpy because
    // start can be any offset in the buffer.
    if (buffered(c) < sizeof h)
        return false;
    memcpy(&h, c.buf.data() + c.start, sizeof h);
    return true;
}

void notePartial(Conn &c)
{
    // The time is stamped only when an incomplete frame first appears, and the stamp is kept while
    // more of its bytes trickle in. A complete frame at the front or an empty buffer clears it.
    if (buffered(c) == 0 || hasCompleteFrame(c))
        c.partialSinceMs = 0;
    else if (c.partialSinceMs == 0)
        c.partialSinceMs = nowMs();
}

} // namespace

Conn::~Conn() { close(); }

void Conn::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    closed = true;
}

int stallTimeoutMs()
{
    // Read once per process: 3000 ms unless the variable holds a number from 0 to 600000.
    static const int ms = static_cast<int>(envMs("W32_STALL_TIMEOUT_MS", 3000, 600000));
    return ms;
}

bool hasCompleteFrame(const Conn &c)
{
    FrameHeader h;
    return frontHeader(c, h) && h.size <= kMaxBody && buffered(c) >= sizeof h + h.size;
}

ReadStatus readSome(Conn &c)
{
    if (c.fd < 0)
        return ReadStatus::Error;
    // Room for the rest of the frame under way, at least a chunk.
    size_t want = kChunk;
    FrameHeader h;
    // Example: a header announces a 200,000-byte body and 50,000 bytes of the frame are buffered.
    // This asks for room for the header size plus 150,000 bytes, instead of 64 KiB.
    if (frontHeader(c, h) && h.size <= kMaxBody && sizeof h + h.size > buffered(c))
        want = std::max(want, sizeof h + h.size - buffered(c));
    if (c.start > 0 && c.start == c.end)
        c.start = c.end = 0;
    if (c.buf.size() - c.end < want) {
        // Consumed bytes are slid out before the buffer grows, so it only grows when the unread
        // bytes plus the room wanted exceed its size.
        if (c.start > 0) {
            memmove(c.buf.data(), c.buf.data() + c.start, buffered(c));
            c.end -= c.start;
            c.start = 0;
        }
        if (c.buf.size() - c.end < want)
            c.buf.resize(c.end + want);
    }
    for (;;) {
        ssize_t n = recv(c.fd, c.buf.data() + c.end, c.buf.size() - c.end, MSG_DONTWAIT);
        if (n > 0) {
            c.end += static_cast<size_t>(n);
            notePartial(c);
            return ReadStatus::Progress;
        }
        if (n == 0)
            return ReadStatus::Eof;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return ReadStatus::WouldBlock;
        return ReadStatus::Error;
    }
}

FrameStatus nextFrame(Conn &c, Frame &out, std::string &why)
{
    FrameHeader h;
    if (!frontHeader(c, h))
        return FrameStatus::None;
    // Type and size are checked as soon as the header arrives, so a bogus size is refused without
    // waiting for its body.
    if (h.type < kFrameHello || h.type > kFramePost) {
        why = "unknown frame type " + std::to_string(h.type);
        return FrameStatus::Bad;
    }
    if (h.size > kMaxBody) {
        why = "oversize frame (" + std::to_string(h.size) + " bytes)";
        return FrameStatus::Bad;
    }
    if (buffered(c) < sizeof h + h.size)
        return FrameStatus::None;
    out.header = h;
    const unsigned char *body = c.buf.data() + c.start + sizeof h;
    out.body.assign(body, body + h.size);
    c.start += sizeof h + h.size;
    if (c.start == c.end)
        c.start = c.end = 0;
    // A large buffer is not kept once the frame that needed it is gone.
    if (c.end == 0 && c.buf.size() > 4 * kChunk)
        std::vector<unsigned char>().swap(c.buf);
    notePartial(c);
    return FrameStatus::Ready;
}

bool writeFrame(Conn &c, uint16_t type, uint16_t flags, uint32_t id, const iovec *parts, int count)
{
    if (c.fd < 0)
        return false;
    FrameHeader h{0, type, flags, id};
    iovec iov[8];
    int n = 1;
    for (int i = 0; i < count && n < 8; ++i) {
        iov[n++] = parts[i];
        h.size += static_cast<uint32_t>(parts[i].iov_len);
    }
    iov[0] = iovec{&h, sizeof h};
    iovec *cur = iov;
    long long deadline = 0;
    while (n > 0) {
        msghdr m{};
        m.msg_iov = cur;
        m.msg_iovlen = static_cast<size_t>(n);
        ssize_t done = sendmsg(c.fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            done = 0;
        }
        size_t left = static_cast<size_t>(done);
        // Example: a header of H bytes is followed by a 100-byte part, and sendmsg returns H+40.
        // The header is skipped, the part's base moves 40 bytes on, and 60 bytes remain.
        while (n > 0 && left >= cur->iov_len) {
            left -= cur->iov_len;
            ++cur;
            --n;
        }
        if (n == 0)
            break;
        cur->iov_base = static_cast<char *>(cur->iov_base) + left;
        cur->iov_len -= left;
        if (done > 0)
            deadline = 0; // progress: the stall clock starts again
        long long now = nowMs();
        if (deadline == 0)
            deadline = now + stallTimeoutMs();
        if (now >= deadline)
            return false;
        // While the peer does not read, keep reading what peers send us, so
        // that two processes writing large frames to each other both finish.
        std::vector<pollfd> fds{{c.fd, POLLOUT, 0}};
        serverCollectReadable(fds);
        // poll waits for our socket to accept bytes, or for the descriptors serverCollectReadable
        // appended to become readable. Each one that is ready is handed to serverFillBuffer.
        if (poll(fds.data(), fds.size(), static_cast<int>(deadline - now)) > 0)
            for (size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents)
                    serverFillBuffer(fds[i].fd);
    }
    return true;
}

} // namespace w32u
