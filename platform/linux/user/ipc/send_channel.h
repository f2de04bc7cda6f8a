// A connection's sends and replies in shared memory. Once both sides of a
// connection agree (the Hello says a side can, a Channel frame hands the
// memory over), the frames that would have crossed the socket go through two
// byte rings instead: requests from the sender, replies from the receiver.
// The socket stays: it tells of the peer's death (its end), and it carries
// the descriptors of large WM_COPYDATA files.
//
// Wake-ups: each side makes a pipe, keeps both of its ends and hands the
// read end to the other, which waits on it. A side writes its pipe (one
// byte) only when the other has said it may be asleep (readerArmed) or waits
// for room (writerWaits), so a peer that is awake costs no system call.
//
// What a peer can do to us, and why it cannot hold, cut or flood:
// - the memory file is sealed against shrinking and growing: no mapping is
//   ever cut short (no SIGBUS);
// - we trust nothing in it but our own copy of where we read or wrote up
//   to: positions that make no sense end the channel with a diagnostic;
// - our own pipe's write end is ours alone (its flags are ours, so a write
//   never blocks), and we keep its read end open, so a write never raises
//   SIGPIPE when the peer has gone; the peer's pipe is read with RWF_NOWAIT,
//   whatever flags the peer set on it;
// - setting the flags for ever costs us a one-byte write per flush, bounded
//   by the pipe (a full pipe is not waited for).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <stddef.h>
#include <stdint.h>
#include <string>

namespace w32u {

// In HelloBody.reserved: this side can carry sends in a channel. A peer of
// the older version leaves the field 0 and ignores it: such a connection
// stays on the socket.
constexpr uint16_t kHelloSendChannel = 1;

constexpr uint32_t kSendChannelMagic = 0x43533357; // "W3SC"
// Powers of two. Requests hold a few frames of a nested chain; a larger
// WM_COPYDATA inside a frame goes through in parts as the reader takes them.
constexpr uint32_t kRequestRingBytes = 16384;
constexpr uint32_t kReplyRingBytes = 4096;
constexpr size_t kSendChannelHeadBytes = 4096;
constexpr size_t kSendChannelBytes = kSendChannelHeadBytes + kRequestRingBytes + kReplyRingBytes;

struct RingControl {
    alignas(64) std::atomic<uint64_t> tail; // bytes written, by the writer
    alignas(64) std::atomic<uint64_t> head; // bytes taken, by the reader
    // Set by the reader before it may sleep: the writer that clears it rings.
    alignas(64) std::atomic<uint32_t> readerArmed;
    // Set by the writer that found no room: the reader that clears it rings.
    std::atomic<uint32_t> writerWaits;
};

struct SendChannelHead {
    uint32_t magic;
    uint32_t requestBytes;
    uint32_t replyBytes;
    uint32_t senderPid;
    RingControl requests;
    RingControl replies;
};
static_assert(sizeof(SendChannelHead) <= kSendChannelHeadBytes, "the head fits its page");

class SendChannel {
public:
    ~SendChannel();
    SendChannel(const SendChannel &) = delete;
    SendChannel &operator=(const SendChannel &) = delete;

    // The sender's side: makes the memory file and its pipe. `memfd` and
    // `bellForPeer` are to be handed over (the caller closes its copies once
    // sent). Null, with why, when the process has no room for it (memory,
    // descriptors, or its share of channels is taken).
    static std::unique_ptr<SendChannel> create(int &memfd, int &bellForPeer, std::string &why);
    // The sender's side, once the receiver's answer brought its pipe's read
    // end (taken over, also on failure).
    bool complete(int peerBell, std::string &why);

    // The receiving side: checks and maps the memory file (sealed, of the
    // channel's size) and takes the sender's pipe end (a pipe's read end);
    // makes its own pipe, whose read end goes back in `bellForPeer`.
    // Descriptors given are taken over, also on failure.
    static std::unique_ptr<SendChannel> adopt(int memfd, int peerBell, int &bellForPeer,
                                              std::string &why);

    // Bytes written into the ring towards the peer (0 when full: the peer
    // rings when it has taken some); -1 when the peer broke the ring.
    ssize_t write(const void *bytes, size_t len);
    // Bytes taken from the ring from the peer; -1 when the peer broke it.
    ssize_t read(void *bytes, size_t len);

    // Before a wait: asks the peer for a wake-up on its next write. True when
    // bytes are there already (no need to wait).
    bool armForRead();
    void disarm();

    // The descriptor to wait on (readable after the peer rang), and taking
    // its bytes after a wake-up.
    int bellFd() const { return peerBell_; }
    void drainBell();

    // Why the ring was given up, after write() or read() said -1.
    const char *broken() const { return broken_; }

private:
    friend class SendChannelFork;
    SendChannel() = default;
    // Sets head_ and both rings in the mapping (of kSendChannelBytes).
    void layRings(void *mapping);
    bool makeOwnPipe(std::string &why);
    void ring();

    bool sender_ = false;
    SendChannelHead *head_ = nullptr;
    unsigned char *out_ = nullptr; // the ring we write
    unsigned char *in_ = nullptr;  // the ring we read
    uint32_t outBytes_ = 0, inBytes_ = 0;
    RingControl *outCtl_ = nullptr, *inCtl_ = nullptr;
    uint64_t written_ = 0; // our own count: never read back from the page
    uint64_t taken_ = 0;
    int ownBell_ = -1;   // our pipe's write end
    int ownBellIn_ = -1; // its read end, kept so that a write never meets a pipe without reader
    int peerBell_ = -1;  // the peer's pipe's read end
    const char *broken_ = nullptr;
    bool counted_ = false;
};

// Channels this process may hold at once, as sender and receiver together:
// each costs three descriptors beside its socket, so a twelfth of the
// descriptor limit. Connections beyond stay on the socket.
size_t sendChannelCap();

} // namespace w32u
