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
};

constexpr uint16_t kFlagCopyData = 1; // Send body carries a COPYDATASTRUCT's data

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
// copyDataSize bytes of data follow; lParam then means nothing.
struct MessageBody {
    uint32_t target; // the handle as the sender gave it (16 or 32 bits)
    uint32_t msg;
    uint64_t wParam;
    uint64_t lParam;
    uint32_t senderPid;
    uint32_t copyDataSize;
    uint64_t dwData;
};

enum ReplyStatus : uint32_t { kReplyDone = 0, kReplyNoWindow = 1 };

struct ReplyBody {
    uint32_t status;
    uint32_t reserved;
    int64_t result;
};

// WM_COPYDATA carries up to 1 MiB of data; nothing larger is ever read.
constexpr uint32_t kMaxCopyData = 1u << 20;
constexpr uint32_t kMaxBody = sizeof(MessageBody) + kMaxCopyData;

} // namespace w32u
