// Post channels: the receiver's side (adopting, draining, merging, closing)
// and the poster's (appending, committing).
#include "post_channel.h"

#include "clock.h"
#include "delivery.h"
#include "diag.h"
#include "fork_reset.h"
#include "self_pid.h"
#include "thread_slots.h"
#include "trace.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace w32u {

namespace {

struct Adopted {
    PostChannel *ring = nullptr;
    int posterPid = 0;
    uint64_t head = 0;      // what we have taken: our copy, never read back from the ring
    uint64_t shownHead = 0; // what the ring's head says, so that an idle ring is not written
    bool closing = false;
    bool overwriteNoted = false;
};

struct Channels {
    std::mutex mu; // the drain's turn: the post pump and the receiving thread
    std::map<int, Adopted> byId;
    int nextId = 0;
    int pid = 0; // the process that adopted them (a forked child drains none)
};

Channels &channels()
{
    // Never destroyed: the post pump may drain until the process ends.
    static Channels *c = new Channels;
    return *c;
}

// A forked child drains none of its parent's channels: the parent does.
void forgetChannelsInChild()
{
    Channels &c = channels();
    reviveMutex(c.mu);
    for (auto &e : c.byId)
        munmap(e.second.ring, kChannelBytes);
    new (&c.byId) std::map<int, Adopted>();
    c.pid = 0;
}

const bool g_forkHook = (onForkChild(forgetChannelsInChild), true);

struct Taken {
    ChannelPost post;
    int channel;
    uint64_t seq;
    int posterPid;
};

// What one channel holds that may go now: posts committed and made before
// `cutoff`, in order. Returns whether posts made later were left.
bool collect(int id, Adopted &a, uint64_t cutoff, std::vector<Taken> &out)
{
    // Armed before the tail is read: a post committed after this read finds
    // the bell armed and rings.
    if (!a.closing && a.ring->bellArmed.load(std::memory_order_relaxed) == 0)
        a.ring->bellArmed.store(1, std::memory_order_seq_cst);
    uint64_t tail = a.ring->tail.load(std::memory_order_acquire) & ~kChannelClosed;
    uint64_t pending = tail - a.head;
    if (pending > kChannelCapacity) {
        // Only a peer writing where it should not makes this: what the ring
        // holds cannot be trusted, so it starts afresh from what it says.
        if (!a.overwriteNoted)
            diagf("the post channel of process %d was overwritten (%llu posts announced): "
                  "skipped",
                  a.posterPid, static_cast<unsigned long long>(pending));
        a.overwriteNoted = true;
        a.head = a.shownHead = tail;
        a.ring->head.store(tail, std::memory_order_release);
        return false;
    }
    for (uint64_t seq = a.head; seq != tail; ++seq) {
        ChannelPost p = a.ring->slots[seq % kChannelCapacity];
        if (p.stampNs >= cutoff) {
            // Made while we looked: a post that precedes it may not be
            // visible yet. A time still to come is no poster's of ours, and
            // must not hold its ring for good.
            if (p.stampNs <= nowNs())
                return true;
            p.stampNs = cutoff - 1;
        }
        out.push_back(Taken{p, id, seq, a.posterPid});
    }
    return false;
}

void deliver(const Taken &t)
{
    const ThreadQueue *owner = nullptr;
    const ChannelPost &p = t.post;
    PostOutcome o = deliverRingPost(p.target, p.msg, static_cast<WPARAM>(p.wParam),
                                    static_cast<LPARAM>(p.lParam), p.time, owner);
    settleChannelPost(p.chargedSlot, p.target, o == PostOutcome::Posted ? owner : nullptr);
    if (traceEnabled())
        traceMessage("recv-post", t.posterPid, p.target, selfPid(), p.msg,
                     static_cast<WPARAM>(p.wParam), static_cast<LPARAM>(p.lParam), 0,
                     o == PostOutcome::Posted ? "queued" : "no-window");
}

} // namespace

int adoptChannel(int fd, int posterPid, const char *&why)
{
    struct stat st {};
    struct statfs fs {};
    int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW)) {
        why = "its channel is not a memory file sealed against resizing";
        return -1;
    }
    if (fstatfs(fd, &fs) != 0 || fs.f_type != TMPFS_MAGIC || fstat(fd, &st) != 0 ||
        !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != kChannelBytes) {
        why = "its channel is not a memory file of the channel's size";
        return -1;
    }
    void *p = mmap(nullptr, kChannelBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        why = "its channel cannot be mapped";
        return -1;
    }
    auto *ring = static_cast<PostChannel *>(p);
    if (ring->magic != kChannelMagic || ring->capacity != kChannelCapacity) {
        munmap(p, kChannelBytes);
        why = "its channel is not one of this layer";
        return -1;
    }
    ring->adopted.store(1, std::memory_order_release);
    Channels &c = channels();
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.pid != selfPid()) {
        c.byId.clear();
        c.pid = selfPid();
    }
    Adopted a;
    a.ring = ring;
    a.posterPid = posterPid;
    a.head = a.shownHead = ring->head.load(std::memory_order_acquire);
    int id = c.nextId++;
    if (c.nextId < 0)
        c.nextId = 0;
    c.byId[id] = a;
    return id;
}

void closeChannel(int id)
{
    Channels &c = channels();
    {
        std::lock_guard<std::mutex> lock(c.mu);
        auto it = c.byId.find(id);
        if (it == c.byId.end())
            return;
        // From here no commit succeeds; the next drain takes what was
        // committed before, then lets the channel go.
        it->second.ring->tail.fetch_or(kChannelClosed, std::memory_order_acq_rel);
        it->second.closing = true;
    }
}

void closeAllChannels()
{
    Channels &c = channels();
    {
        std::lock_guard<std::mutex> lock(c.mu);
        if (c.pid != selfPid())
            return;
        for (auto &e : c.byId) {
            e.second.ring->tail.fetch_or(kChannelClosed, std::memory_order_acq_rel);
            e.second.closing = true;
        }
    }
    while (drainChannels(nowNs())) {
    }
}

uint64_t drainCutoff()
{
    return nowNs();
}

bool drainChannels(uint64_t cutoff)
{
    Channels &c = channels();
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.pid != selfPid() || c.byId.empty())
        return false;
    // A post that causally precedes another was committed before the other
    // was made. A post made before `cutoff` was therefore committed, and its
    // channel handed over, before any ring below is read and before the
    // caller took in new channels: every post that must precede it is seen
    // too. Later ones wait for the next drain.
    std::vector<Taken> taken;
    bool left = false;
    for (auto &e : c.byId)
        left = collect(e.first, e.second, cutoff, taken) || left;
    std::stable_sort(taken.begin(), taken.end(),
                     [](const Taken &a, const Taken &b) { return a.post.stampNs < b.post.stampNs; });
    for (const Taken &t : taken) {
        deliver(t);
        Adopted &a = c.byId[t.channel];
        a.head = t.seq + 1;
    }
    for (auto it = c.byId.begin(); it != c.byId.end();) {
        Adopted &a = it->second;
        if (a.shownHead != a.head) {
            a.ring->head.store(a.head, std::memory_order_release);
            a.shownHead = a.head;
        }
        uint64_t tail = a.ring->tail.load(std::memory_order_acquire) & ~kChannelClosed;
        if (a.closing && (a.head == tail || tail - a.head > kChannelCapacity)) {
            munmap(a.ring, kChannelBytes);
            it = c.byId.erase(it);
        } else {
            ++it;
        }
    }
    if (!taken.empty())
        wakeForRingPosts();
    return left;
}

bool channelHasRoom(const PostChannel &c)
{
    uint64_t tail = c.tail.load(std::memory_order_relaxed) & ~kChannelClosed;
    return tail - c.head.load(std::memory_order_acquire) < kChannelCapacity;
}

ChannelPostResult appendToChannel(PostChannel &c, const ChannelPost &post, bool &ring)
{
    ring = false;
    uint64_t tail = c.tail.load(std::memory_order_relaxed);
    if (tail & kChannelClosed)
        return ChannelPostResult::Closed;
    if (tail - c.head.load(std::memory_order_acquire) >= kChannelCapacity)
        return ChannelPostResult::Full;
    c.slots[tail % kChannelCapacity] = post;
    // The commit: fails only when the receiver closed the channel meanwhile,
    // and then the post is not taken.
    if (!c.tail.compare_exchange_strong(tail, tail + 1, std::memory_order_acq_rel))
        return ChannelPostResult::Closed;
    ring = c.bellArmed.load(std::memory_order_seq_cst) != 0 && c.bellArmed.exchange(0) != 0;
    return ChannelPostResult::Posted;
}

} // namespace w32u
