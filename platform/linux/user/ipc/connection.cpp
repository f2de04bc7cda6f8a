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
    // A Channel frame brings two (the sender's, once we offered one) or one
    // (the answer).
    size_t most = !c.outgoing && c.channelOffered && !c.channel && c.pairedFd < 0 ? 2 : 1;
    if (got.truncated || got.fds.size() > most)
        problem = "it sent more descriptors at once than a frame takes";
    else if (c.outgoing && !got.fds.empty() && c.channelRequest == 0)
        problem = "it sent a descriptor where none belongs";
    else if (c.inFds.size() + got.fds.size() > kMaxHeldFds)
        problem = "it sent descriptors without frames to take them";
    if (!problem && got.fds.empty())
        return;
    if (!problem) {
        c.inFds.push_back(got.fds[0]);
        if (got.fds.size() == 2)
            c.pairedFd = got.fds[1];
        return;
    }
    closeAll(got.fds);
    if (c.fdProblem.empty())
        c.fdProblem = problem;
}

// Bytes from the peer's ring into the buffer; -1 (noted for nextFrame) when
// the peer broke it. Asks for a wake-up on the peer's next write, and looks
// once more: what came meanwhile is taken now.
ssize_t readChannel(Conn &c, unsigned char *scratch, size_t want)
{
    ssize_t total = 0;
    for (int look = 0; look < 2 && static_cast<size_t>(total) < want; ++look) {
        ssize_t n = c.channel->read(scratch + total, want - total);
        if (n < 0) {
            if (c.fdProblem.empty())
                c.fdProblem = std::string("its channel broke: ") + c.channel->broken();
            return -1;
        }
        total += n;
        // Only the receiving side sleeps in a loop it does not control; a
        // sender asks for its wake-up as it waits for an answer.
        if (look == 0 && (c.outgoing || !c.channel->armForRead()))
            break;
    }
    if (total > 0) {
        HeldTracker held(c);
        c.in.append(scratch, static_cast<size_t>(total));
        notePartial(c);
    }
    return total;
}

// A frame whose file travels on the socket beside the channel: its
// descriptor was sent before the frame's bytes, so it is there to take.
void takeSocketFds(Conn &c)
{
    for (int i = 0; i < 2 && c.inFds.empty() && c.fdProblem.empty(); ++i) {
        unsigned char byte;
        ReceivedFds fds;
        ssize_t n = recvWithFds(c.fd, &byte, 1, fds);
        takeFds(c, fds);
        if (n <= 0)
            return;
        if (fds.fds.empty() && c.fdProblem.empty())
            c.fdProblem = "it wrote on its socket beside its channel";
    }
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
    if (pairedFd >= 0)
        ::close(pairedFd);
    pairedFd = -1;
    channel.reset();
    channelPending.reset();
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
    if (c.channel) {
        ssize_t n = readChannel(c, scratch, want);
        if (n != 0)
            return ReadStatus::Progress; // bytes, or a broken ring that nextFrame reports
        want = 1; // the socket only brings descriptors (one byte each) and the end
    }
    for (;;) {
        ReceivedFds fds;
        ssize_t n = recvWithFds(c.fd, scratch, want, fds);
        takeFds(c, fds);
        if (n > 0 && c.channel) {
            if (fds.fds.empty() && c.fdProblem.empty())
                c.fdProblem = "it wrote on its socket beside its channel";
            return ReadStatus::Progress;
        }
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
    if (h.type < kFrameHello || h.type > kFrameChannel) {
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
    if ((h.flags & kFlagCopyDataFile) && c.channel && c.inFds.empty())
        takeSocketFds(c);
    if (((h.flags & kFlagCopyDataFile) || h.type == kFrameChannel) && !c.inFds.empty()) {
        out.file.reset(c.inFds.front());
        c.inFds.pop_front();
    }
    if (h.type == kFrameChannel && c.pairedFd >= 0) {
        out.file2.reset(c.pairedFd);
        c.pairedFd = -1;
    } else if (c.pairedFd >= 0) {
        why = "it sent more descriptors at once than a frame takes";
        return FrameStatus::Bad;
    }
    {
        HeldTracker held(c);
        c.in.consume(sizeof h + h.size);
    }
    notePartial(c);
    return FrameStatus::Ready;
}

namespace {

// Notes that `done` bytes of the queued output went out.
void wrote(Conn &c, size_t done)
{
    size_t left = done;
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

// The queued output into the channel; a frame's file goes on the socket just
// before the frame's first byte goes into the ring. A full ring leaves the
// rest queued: the peer rings when it has taken some.
bool flushToChannel(Conn &c)
{
    while (!c.outFrames.empty()) {
        size_t len = c.out.size();
        if (!c.outFiles.empty()) {
            const OutFile &next = c.outFiles.front();
            if (next.at == c.outWritten) {
                unsigned char marker = 'F';
                ssize_t sent = sendWithFd(c.fd, &marker, 1, next.fd);
                if (sent < 0 && errno == EINTR)
                    continue;
                if (sent < 0)
                    return errno == EAGAIN || errno == EWOULDBLOCK;
                ::close(next.fd);
                c.outFiles.pop_front();
                len = c.outFiles.empty() ? c.out.size() : c.outFiles.front().at - c.outWritten;
            } else {
                len = static_cast<size_t>(next.at - c.outWritten);
            }
        }
        ssize_t done = c.channel->write(c.out.data(), len);
        if (done < 0)
            return false;
        if (done == 0)
            return true;
        wrote(c, static_cast<size_t>(done));
        if (static_cast<size_t>(done) < len)
            return true;
    }
    c.outStalledSinceMs = 0;
    return true;
}

} // namespace

bool flushOut(Conn &c)
{
    if (c.channel)
        return flushToChannel(c);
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
        wrote(c, static_cast<size_t>(done));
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
