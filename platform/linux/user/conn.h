// One stream connection to another process, with read buffering.
#pragma once

#include "wire.h"

#include <sys/uio.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace w32u {

struct Frame {
    FrameHeader header{};
    std::vector<unsigned char> body;
};

struct Conn {
    ~Conn();
    int fd = -1;
    int peerPid = 0;
    bool outgoing = false;
    bool helloDone = false; // the peer's Hello has arrived
    bool closed = false;
    std::string station;    // outgoing: the station it was made in
    // Read buffer: bytes [start, end) are received and not yet consumed.
    std::vector<unsigned char> buf;
    size_t start = 0, end = 0;
    long long partialSinceMs = 0; // when an incomplete frame began; 0 if none
    // Outgoing: requests written and not answered, answers that came early,
    // and requests given up on (their late answers are skipped).
    std::set<uint32_t> outstanding;
    std::map<uint32_t, ReplyBody> answered;
    std::set<uint32_t> abandoned;

    void close();
};

enum class ReadStatus { Progress, WouldBlock, Eof, Error };

// Reads what the socket has, up to the rest of the frame under way (at least
// a chunk). Progress when bytes arrived.
ReadStatus readSome(Conn &c);

enum class FrameStatus { None, Ready, Bad };

// Takes the next complete frame out of the buffer. Bad (with a reason) for a
// header that no peer of ours would send: unknown type or oversize body.
FrameStatus nextFrame(Conn &c, Frame &out, std::string &why);

// Whether a complete frame waits in the buffer.
bool hasCompleteFrame(const Conn &c);

// Writes a whole frame (header, then the parts), waiting a bounded time
// while the peer does not read. False when the connection is lost.
bool writeFrame(Conn &c, uint16_t type, uint16_t flags, uint32_t id, const iovec *parts, int count);

// How long a peer may stall in the middle of a frame before it is dropped.
int stallTimeoutMs();

} // namespace w32u
