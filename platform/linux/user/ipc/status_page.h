// This process's status page: the first page of its lock file, mapped by
// every process that sends to it, so that a sender can tell a hung receiver
// (SMTO_ABORTIFHUNG) or a full queue without asking it.
#pragma once

#include <atomic>
#include <stdint.h>

namespace w32u {

struct ThreadQueue;

// All times are on the monotonic clock, which every process of the machine
// shares.
struct ProcessStatus {
    std::atomic<uint32_t> magic;
    std::atomic<uint32_t> busy;        // window procedures running on the receiving thread
    std::atomic<uint32_t> waiting;     // waits inside the layer (GetMessageA, sends) on it
    std::atomic<uint32_t> postedDepth; // messages in its posted queue
    std::atomic<int64_t> lastActivityMs;
    std::atomic<int64_t> lastRetrievedMs; // when it last took messages
    // Written by senders: since when one of their messages has waited for
    // it. Meaningful only while later than lastRetrievedMs.
    std::atomic<int64_t> waitingSinceMs;
};
constexpr uint32_t kStatusMagic = 0x32545357; // "WST2"

// The page the notes go to from now on (null: a private stand-in, while the
// process is not listening). Called by whoever maps and unmaps it, before
// unmapping: once it returns, no posted depth is written to the old page.
void attachStatusPage(ProcessStatus *page);

// The queue whose depth and retrievals are published (null: none).
void setPublishedQueue(const ThreadQueue *q);

// The receiving thread is taking messages now.
void noteActivity();

} // namespace w32u
