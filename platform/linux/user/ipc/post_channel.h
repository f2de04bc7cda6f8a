// Posts to another process travel through a channel of the posting thread's
// own: a ring in a memory file that the poster makes, seals against
// shrinking and growing, and hands over with its first packet on the
// receiver's post socket. The poster is the ring's only writer; the receiver
// takes posts out of every ring and merges them, by the time each post was
// made, into its threads' queues.
//
// Why one ring per poster: a poster then holds nothing that anybody else
// waits on. A poster stopped in the middle of a post, or dead, leaves its own
// ring half written and nobody else's; the receiver takes what was committed.
// Why a memory file it seals: neither side can shrink the other's mapping,
// so neither can fault the other (SIGBUS), whatever it does to the file.
//
// The receiver trusts nothing in a ring but its own copy of where it has read
// up to: a counter that a careless peer overwrote makes it diagnose and skip
// what the ring announces, never loop or read out of bounds.
#pragma once

#include <atomic>
#include <stddef.h>
#include <stdint.h>

namespace w32u {

struct ChannelPost {
    uint32_t target; // the handle as the poster gave it
    uint32_t msg;
    uint64_t wParam;
    uint64_t lParam;
    uint32_t time;        // MSG.time at the post
    uint32_t chargedSlot; // the thread slot the poster charged
    uint64_t stampNs;     // monotonic clock at the call: the merge order
};

constexpr uint32_t kChannelCapacity = 16384;   // a power of two, above the quota
constexpr uint32_t kChannelMagic = 0x33435057; // "WPC3"
// Set in `tail` by the receiver when it gives the channel up: no commit
// succeeds after it.
constexpr uint64_t kChannelClosed = 1ull << 63;

struct PostChannel {
    uint32_t magic;
    uint32_t capacity;
    uint32_t posterPid;
    // Set by the receiver once it has taken the channel in: the poster's
    // sends then need no look for new posters first (kFlagPostersKnown).
    std::atomic<uint32_t> adopted;
    // Set by the receiver when it has looked at the ring and wants a bell for
    // the next post; the poster that clears it rings.
    alignas(64) std::atomic<uint32_t> bellArmed;
    alignas(64) std::atomic<uint64_t> tail; // posts committed, plus kChannelClosed
    alignas(64) std::atomic<uint64_t> head; // posts the receiver has taken
    alignas(64) ChannelPost slots[kChannelCapacity];
};
constexpr size_t kChannelBytes = (sizeof(PostChannel) + 4095) & ~size_t(4095);

// --- The receiving process.

// Takes over a channel that a poster handed over: checks the descriptor (a
// memory file of exactly the channel's size, sealed against shrinking and
// growing) and maps it. Returns its id, or -1 with the reason in `why`.
int adoptChannel(int fd, int posterPid, const char *&why);

// The poster hung up or is dropped: no post is committed to the channel any
// more; the next drain takes what was committed, and then unmaps it.
void closeChannel(int id);

// Gives up every channel (the process leaves the station); what they hold is
// taken first.
void closeAllChannels();

// Takes every post committed to any channel into the queue of its window's
// thread, merged in the order in which the posts were made. Only posts made
// before `cutoff` (drainCutoff(), read before the caller took in channels
// handed over meanwhile) go; later ones are left for the next call. Never
// blocks beyond the other drainer's turn (the post pump and the receiving
// thread take turns); true when posts were left for a next call.
uint64_t drainCutoff();
bool drainChannels(uint64_t cutoff);

// --- Posters.

enum class ChannelPostResult { Posted, Full, Closed };

// Appends one post, made at stampNs, to a channel of the calling thread; the
// caller has charged it to the quota. `ring` is set when the receiver asked
// for a bell. Closed: the receiver gave the channel up.
ChannelPostResult appendToChannel(PostChannel &c, const ChannelPost &post, bool &ring);

// Whether the channel has room for one more post.
bool channelHasRoom(const PostChannel &c);

} // namespace w32u
