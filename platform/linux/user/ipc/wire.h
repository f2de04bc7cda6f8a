// Frames between processes of the station. Every frame is a fixed header
// followed by `size` body bytes, in host byte order (both ends run on the
// same machine). A connection starts with a Hello each way.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace w32u {

constexpr uint32_t kWireMagic = 0x4C323357; // "W32L"
constexpr uint16_t kWireVersion = 1;

enum FrameType : uint16_t {
    kFrameHello = 1,
    kFrameSend = 2, // expects a Reply with the same id
    kFrameReply = 3,
    kFramePost = 4,
    // Hands a send channel over (send_channel.h): from the sender with the
    // memory file and its wake-up pipe, answered with the receiver's pipe
    // (ChannelBody). Only to a peer whose Hello offered it.
    kFrameChannel = 5,
};

constexpr uint16_t kFlagCopyData = 1; // Send body carries a COPYDATASTRUCT's data
// With kFlagCopyData: the data is not in the body but in a sealed memory
// file whose descriptor comes with the frame's first byte (SCM_RIGHTS).
constexpr uint16_t kFlagCopyDataFile = 2;
// On a Send: the sending thread has no post channel to the receiver that the
// receiver has not taken in yet, so its posts made before the send are
// drained without looking for new posters first.
constexpr uint16_t kFlagPostersKnown = 4;

struct FrameHeader {
    uint32_t size; // body bytes that follow
    uint16_t type;
    uint16_t flags;
    uint32_t id;
};

struct HelloBody {
    uint32_t magic;
    uint16_t version;
    uint16_t reserved;
    uint32_t pid;
};

// Send and Post. With kFlagCopyData the message is WM_COPYDATA and
// copyDataSize bytes of data follow (or are in the file that comes with the
// frame, with kFlagCopyDataFile); lParam then means nothing.
struct MessageBody {
    uint32_t target; // the handle as the sender gave it (16 or 32 bits)
    uint32_t msg;
    uint64_t wParam;
    uint64_t lParam;
    uint32_t senderPid;
    uint32_t copyDataSize;
    uint64_t dwData;
};

struct ChannelBody {
    uint32_t magic;  // kSendChannelMagic
    uint32_t status; // in the answer: 0 taken, 1 refused (the connection stays on the socket)
};

enum ReplyStatus : uint32_t { kReplyDone = 0, kReplyNoWindow = 1 };

struct ReplyBody {
    uint32_t status;
    uint32_t reserved;
    int64_t result;
};

// WM_COPYDATA carries up to 256 MiB of data. Up to 1 MiB may travel inside
// the frame (no frame body is ever larger); senders put anything over 48 KiB
// in a memory file: inline copies are cheaper up to there, the file beyond
// a frame of 64 KiB (see bench_copydata).
constexpr uint32_t kMaxCopyData = 256u << 20;
constexpr uint32_t kMaxInlineCopyData = 1u << 20;
constexpr uint32_t kDefaultInlineCopyData = 48u << 10;
constexpr uint32_t kMaxBody = sizeof(MessageBody) + kMaxInlineCopyData;

} // namespace w32u
