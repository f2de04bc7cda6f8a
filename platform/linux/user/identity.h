// This process as the station sees it: its lock (liveness and status page)
// and its listening socket, served by one receiving thread.
#pragma once

#include "internal.h"

#include <atomic>
#include <string>

namespace w32u {

// Shared with other processes through the mmap'd lock file, so that a
// sender can tell a hung receiver (SMTO_ABORTIFHUNG) or a full queue without
// asking it. All times are on the monotonic clock, which every process of
// the machine shares.
struct ProcessStatus {
    std::atomic<uint32_t> magic;
    std::atomic<uint32_t> busy;    // window procedures running on the receiving thread
    std::atomic<uint32_t> waiting; // waits inside the layer (GetMessageA, sends) on it
    std::atomic<uint32_t> postedDepth; // messages in its posted queue
    std::atomic<int64_t> lastActivityMs;
    std::atomic<int64_t> lastRetrievedMs; // when it last took messages
    // Written by senders: since when one of their messages has waited for
    // it. Meaningful only while later than lastRetrievedMs.
    std::atomic<int64_t> waitingSinceMs;
};
constexpr uint32_t kStatusMagic = 0x32545357; // "WST2"

// This process's id, without a system call. Refreshed in the child of a
// fork() (through pthread_atfork), so a forked child never takes itself
// for its parent.
int selfPid();

// The station in use ("" when none is usable). While the process has no
// windows it follows the environment, so a test may switch stations.
std::string activeStation();

// Makes the process reachable with the calling thread as the receiving
// thread, on first use. False (one diagnostic) when the station is unusable.
bool ensureListening();

// The receiving thread's queue, or null while the process is not listening.
std::shared_ptr<ThreadQueue> receivingQueue();
int listeningFd();

// Bookkeeping for hung detection, on the receiving thread only.
void noteProcedureEnter();
void noteProcedureLeave();
void noteWaitEnter();
void noteWaitLeave();
// The receiving thread is taking messages now.
void noteActivity();
// The receiving thread's posted queue holds `depth` messages. Caller holds
// layer().mu.
void notePostedDepthLocked(size_t depth);

// Whether another process appears hung to a sender whose message has waited
// since pendingSinceMs (monotonic; 0: no message of the caller waits): it
// runs a window procedure that has not returned or waited for longer than
// the hung threshold, or it has taken no message for that long while one
// waits for it (a process waiting inside the layer counts only when it is
// stopped).
bool peerHung(int pid, long long pendingSinceMs);

// Whether another process's receiving thread has no room left for a posted
// message (its queue is at the quota).
bool peerQueueFull(int pid);

} // namespace w32u
