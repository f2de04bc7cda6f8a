#include "connection.h"

#include "clock.h"
#include "env.h"
#include "fd_passing.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace w32u {

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr size_t kFreeHold = 64 * 1024;
// Descriptors a connection may hold for frames still to come. A peer of ours
// sends each with its frame's first byte, and frames are taken as they
// complete, so it never has more than two on the way.
constexpr size_t kMaxHeldFds = 4;

// Bytes in the read buffers of incoming connections (receiving thread only,
// but read from anywhere for figures).
std::atomic<size_t> g_heldIncoming{0};

std::atomic<OutputAdopter> g_adopter{nullptr};

bool frontHeader(const Conn &c, FrameHeader &h)
{
    if (c.in.size() < sizeof h)
        return false;
    memcpy(&h, c.in.data(), sizeof h);
    return true;
}

void notePartial(Conn &c)
{
    if (c.in.empty() || hasCompleteFrame(c))
        c.partialSinceMs = 0;
    else if (c.partialSinceMs == 0)
        c.partialSinceMs = nowMs();
}

// What a buffer of n bytes counts against the process-wide cap: a first
// part of every connection's buffer is free, so that a peer sending
// ordinary messages is read however much others hold.
size_t excess(size_t n)
{
    return n > kFreeHold ? n - kFreeHold : 0;
}

// Keeps the process-wide count in step with a buffer that changed size.
struct HeldTracker {
    Conn &c;
    size_t before;
    explicit HeldTracker(Conn &conn) : c(conn), before(excess(conn.in.size())) {}
    ~HeldTracker()
    {
        if (!c.outgoing)
            g_heldIncoming += excess(c.in.size()) - before; // wraps correctly when it shrank
    }
};

void closeAll(const std::vector<int> &fds)
{
    for (int fd : fds)
        ::close(fd);
}

// Keeps the descriptors that came with a read for their frames, or closes
// them and notes why the peer is refused.
void takeFds(Conn &c, const ReceivedFds &got)
{
    const char *problem = nullptr;
    if (got.truncated || got.fds.size() > 1)
        problem = "it sent more descriptors at once than a frame takes";
    else if (c.outgoing && !got.fds.empty())
        problem = "it sent a descriptor where none belongs";
    else if (c.inFds.size() + got.fds.size() > kMaxHeldFds)
        problem = "it sent descriptors without frames to take them";
    if (!problem) {
        c.inFds.insert(c.inFds.end(), got.fds.begin(), got.fds.end());
        return;
    }
    closeAll(got.fds);
    if (c.fdProblem.empty())
        c.fdProblem = problem;
}

} // namespace

Conn::~Conn()
{
    close();
}

void Conn::close()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    closed = true;
    {
        HeldTracker held(*this);
        in.clear();
    }
    out.clear();
    outFrames.clear();
    for (int f : inFds)
        ::close(f);
    inFds.clear();
    for (const OutFile &f : outFiles)
        ::close(f.fd);
    outFiles.clear();
}

int stallTimeoutMs()
{
    static const int ms = static_cast<int>(envMs("W32_STALL_TIMEOUT_MS", 3000, 600000));
    return ms;
}

size_t heldIncomingBytes()
{
    return g_heldIncoming;
}

void setOutputAdopter(OutputAdopter adopter)
{
    g_adopter = adopter;
}

bool adoptOutput(const std::shared_ptr<Conn> &c)
{
    OutputAdopter adopter = g_adopter;
    return adopter != nullptr && adopter(c);
}

bool hasCompleteFrame(const Conn &c)
{
    FrameHeader h;
    return frontHeader(c, h) && h.size <= kMaxBody && c.in.size() >= sizeof h + h.size;
}

ReadStatus readSome(Conn &c)
{
    if (c.fd < 0)
        return ReadStatus::Error;
    // Bytes go to a scratch block first and only what arrived is kept: a
    // header announcing a large body costs nothing until the body comes.
    thread_local unsigned char scratch[kChunk];
    size_t want = sizeof scratch;
    if (!c.outgoing) {
        size_t held = g_heldIncoming;
        size_t room = (kMaxHeldIncoming > held ? kMaxHeldIncoming - held : 0) +
                      (kFreeHold > c.in.size() ? kFreeHold - c.in.size() : 0);
        if (room == 0)
            return ReadStatus::OverLimit;
        want = std::min(want, room);
    }
    for (;;) {
        ReceivedFds fds;
        ssize_t n = recvWithFds(c.fd, scratch, want, fds);
        takeFds(c, fds);
        if (n > 0) {
            HeldTracker held(c);
            c.in.append(scratch, static_cast<size_t>(n));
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
    if (!c.fdProblem.empty()) {
        why = c.fdProblem;
        return FrameStatus::Bad;
    }
    FrameHeader h;
    if (!frontHeader(c, h))
        return FrameStatus::None;
    if (h.type < kFrameHello || h.type > kFramePost) {
        why = "unknown frame type " + std::to_string(h.type);
        return FrameStatus::Bad;
    }
    if (h.size > kMaxBody) {
        why = "oversize frame (" + std::to_string(h.size) + " bytes)";
        return FrameStatus::Bad;
    }
    if (c.in.size() < sizeof h + h.size)
        return FrameStatus::None;
    out.header = h;
    out.body.clear();
    out.body.append(c.in.data() + sizeof h, h.size);
    out.file.reset();
    if ((h.flags & kFlagCopyDataFile) && !c.inFds.empty()) {
        out.file.reset(c.inFds.front());
        c.inFds.pop_front();
    }
    {
        HeldTracker held(c);
        c.in.consume(sizeof h + h.size);
    }
    notePartial(c);
    return FrameStatus::Ready;
}

bool flushOut(Conn &c)
{
    while (!c.outFrames.empty()) {
        if (c.fd < 0)
            return false;
        // A frame with a file goes alone, its descriptor with its first byte;
        // the bytes before it go without.
        size_t len = c.out.size();
        int file = -1;
        if (!c.outFiles.empty()) {
            const OutFile &next = c.outFiles.front();
            if (next.at == c.outWritten) {
                file = next.fd;
                len = next.length;
            } else {
                len = static_cast<size_t>(next.at - c.outWritten);
            }
        }
        ssize_t done = file >= 0 ? sendWithFd(c.fd, c.out.data(), len, file)
                                 : send(c.fd, c.out.data(), len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (file >= 0 && done > 0) {
            ::close(file); // it travels with the bytes taken: the peer holds it now
            c.outFiles.pop_front();
        }
        size_t left = static_cast<size_t>(done);
        c.outWritten += left;
        c.out.consume(left);
        bool wholeFrame = false;
        while (!c.outFrames.empty() && left >= c.outFrames.front()) {
            left -= c.outFrames.front();
            c.outFrames.pop_front();
            wholeFrame = true;
        }
        if (left)
            c.outFrames.front() -= left;
        if (wholeFrame)
            c.outStalledSinceMs = c.outFrames.empty() ? 0 : nowMs();
    }
    c.outStalledSinceMs = 0;
    return true;
}

bool queueFrame(Conn &c, uint16_t type, uint16_t flags, uint32_t id, const iovec *parts, int count,
                size_t maxQueued, ScopedFd file)
{
    if (c.fd < 0)
        return false;
    FrameHeader h{0, type, flags, id};
    for (int i = 0; i < count; ++i)
        h.size += static_cast<uint32_t>(parts[i].iov_len);
    size_t total = sizeof h + h.size;
    if (c.out.size() + total > maxQueued)
        return false;
    if (c.outFrames.empty())
        c.outStalledSinceMs = nowMs();
    if (file.get() >= 0)
        c.outFiles.push_back({c.outWritten + c.out.size(), total, file.release()});
    c.out.append(&h, sizeof h);
    for (int i = 0; i < count; ++i)
        c.out.append(parts[i].iov_base, parts[i].iov_len);
    c.outFrames.push_back(total);
    return flushOut(c);
}

} // namespace w32u
