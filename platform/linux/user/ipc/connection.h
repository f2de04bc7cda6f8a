// One stream connection to another process: frames read as their bytes
// arrive, and frames to write queued until the peer reads them. Nothing here
// blocks.
#pragma once

#include "bytes.h"
#include "copydata_file.h"
#include "send_channel.h"
#include "wire.h"

#include <sys/uio.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace w32u {

struct Frame {
    FrameHeader header{};
    Bytes body;
    ScopedFd file;  // with kFlagCopyDataFile: the descriptor that came for it, if any
    ScopedFd file2; // a Channel frame's second descriptor
};

// An outgoing frame's descriptor, sent with its first byte: `at` counts
// bytes of the connection's output from its start.
struct OutFile {
    unsigned long long at;
    size_t length;
    int fd;
};

struct Conn {
    ~Conn();
    int fd = -1;
    int peerPid = 0;
    bool outgoing = false;
    bool helloDone = false; // the peer's Hello has arrived
    bool closed = false;
    std::string station; // outgoing: the station it was made in
    // Received and not yet taken as frames.
    Bytes in;
    long long partialSinceMs = 0; // when an incomplete frame began; 0 if none
    // Incoming: descriptors received and not yet taken by their frames, and
    // what was wrong with descriptors the peer sent (the next frame read
    // then reports it).
    std::deque<int> inFds;
    int pairedFd = -1; // the second descriptor of a Channel frame, until it takes it
    std::string fdProblem;
    // Queued for the peer and not yet written; outFrames holds the bytes
    // still to write of each frame, the front one first.
    Bytes out;
    std::deque<size_t> outFrames;
    long long outStalledSinceMs = 0; // pending output and no whole frame written since; 0 if none
    // Bytes written since the connection began, and the descriptors of
    // queued frames not sent yet.
    unsigned long long outWritten = 0;
    std::deque<OutFile> outFiles;
    // Outgoing: when the peer's Hello must have come (0: it has).
    long long greetDeadlineMs = 0;
    bool greetWaitsForProcedure = false; // the deadline was put off for a busy peer
    // Incoming: when it was accepted, when a frame was last served, and how
    // many of its messages are being handled right now.
    long long acceptedMs = 0;
    long long lastActiveMs = 0; // outgoing: when it was last used
    int handling = 0;
    bool postDropNoted = false; // a post was dropped for a full queue
    // Outgoing: requests written and not answered, answers that came early,
    // and requests given up on (their late answers are skipped).
    std::set<uint32_t> outstanding;
    std::map<uint32_t, ReplyBody> answered;
    std::set<uint32_t> abandoned;
    // Frames travel in a shared-memory channel once both sides agreed
    // (send_channel.h); the socket then carries only descriptors and the
    // peer's end. Outgoing: the peer's Hello offered one, and the Channel
    // frame awaiting its answer with the channel it would become.
    std::unique_ptr<SendChannel> channel;
    bool channelOffered = false;
    bool channelRefused = false;
    uint32_t channelRequest = 0;
    std::unique_ptr<SendChannel> channelPending;

    void close();
};

enum class ReadStatus { Progress, WouldBlock, Eof, Error, OverLimit };

// Reads what the socket has (one chunk at most), keeping only the bytes that
// arrived. Progress when bytes arrived. On incoming connections the bytes
// held across the process are capped: OverLimit when this read would pass
// the cap. Descriptors that came with the bytes are kept for their frames
// (incoming connections, one per message, a few at most) or closed at once
// (anything else, noted in fdProblem).
ReadStatus readSome(Conn &c);

enum class FrameStatus { None, Ready, Bad };

// Takes the next complete frame out of the buffer; a frame with
// kFlagCopyDataFile takes the oldest descriptor received. Bad (with a
// reason) for a header that no peer of ours would send (unknown type or
// oversize body), or when the peer sent descriptors it should not have.
FrameStatus nextFrame(Conn &c, Frame &out, std::string &why);

// Whether a complete frame waits in the buffer.
bool hasCompleteFrame(const Conn &c);

// Queues a whole frame (header, then the parts) and writes what the socket
// takes now. False when the connection is lost or the queue would pass
// maxQueued bytes; the caller then drops the connection. A file given is
// the connection's from then on, sent with the frame's first byte.
bool queueFrame(Conn &c, uint16_t type, uint16_t flags, uint32_t id, const iovec *parts, int count,
                size_t maxQueued, ScopedFd file = ScopedFd());

// Writes queued bytes while the socket takes them. False when the
// connection is lost.
bool flushOut(Conn &c);

// What to wait on for the peer's next bytes or room: the channel's wake-up
// descriptor, or the socket.
inline int wakeFd(const Conn &c)
{
    return c.channel ? c.channel->bellFd() : c.fd;
}

inline bool outputPending(const Conn &c)
{
    return !c.outFrames.empty();
}

// Who writes an outgoing connection's queued frames once the thread that
// queued them has moved on: the receiving thread's server installs itself,
// and takes them over when called on that thread. False when it does not
// (another thread, or no server): the caller then writes them itself.
using OutputAdopter = bool (*)(const std::shared_ptr<Conn> &c);
void setOutputAdopter(OutputAdopter adopter);
bool adoptOutput(const std::shared_ptr<Conn> &c);

// How long a peer may stall in the middle of a frame, or leave frames
// written to it unread, before it is dropped.
int stallTimeoutMs();

// Bytes held in the read buffers of incoming connections, process-wide,
// beyond the first 64 KiB of each.
size_t heldIncomingBytes();
constexpr size_t kMaxHeldIncoming = 16u << 20;

} // namespace w32u
