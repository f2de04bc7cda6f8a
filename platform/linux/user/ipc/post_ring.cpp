// The post ring: the receiver's side (creating, draining) and the posters'
// side (appending under the ring's lock, ringing the bell).
#include "post_ring.h"

#include "clock.h"
#include "diag.h"
#include "fork_reset.h"
#include "self_pid.h"
#include "trace.h"
#include "transport.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace w32u {

namespace {

// How long a poster waits for the ring's lock. Holders keep it for a few
// stores; only a poster stopped while holding it keeps it longer.
constexpr long long kLockBoundMs = 1000;
// Reads of the bell per drain, when interrupted by signals.
constexpr int kBellReadsPerDrain = 8;

struct OwnRing {
    PostRing *ring = nullptr;
    int bellFd = -1;
    int pid = 0;       // the process that made it (a forked child does not drain it)
    uint64_t head = 0; // what we have taken: our copy, never read back from the ring
    bool resetNoted = false;
};
OwnRing g_own;

// A forked child keeps neither its parent's ring mapping nor its copy of the
// bell: the parent still drains both, and a child that joins the station
// makes its own.
void forgetParentRingInChild()
{
    if (g_own.ring)
        munmap(g_own.ring, kLockFileBytes - kRingOffset);
    if (g_own.bellFd >= 0)
        close(g_own.bellFd);
    g_own = OwnRing();
}

const bool g_ringForkHook = (onForkChild(forgetParentRingInChild), true);

long futexWait(std::atomic<uint32_t> &word, uint32_t expected, long long ms)
{
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    return syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAIT, expected, &ts,
                   nullptr, 0);
}

void futexWake(std::atomic<uint32_t> &word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// A holder whose thread no longer exists left the ring consistent (a post
// counts only once its tail store is done), so its lock may be taken over.
bool holderGone(uint32_t tid)
{
    return kill(static_cast<pid_t>(tid), 0) != 0 && errno == ESRCH;
}

// The calling thread's id, asked of the system once per thread (and again
// in a forked child, whose thread has an id of its own).
uint32_t threadId()
{
    static thread_local int pid = 0;
    static thread_local uint32_t tid = 0;
    if (pid != selfPid()) {
        pid = selfPid();
        tid = static_cast<uint32_t>(syscall(SYS_gettid));
    }
    return tid;
}

bool lockRing(PostRing &r)
{
    uint32_t me = threadId();
    long long deadline = 0;
    for (;;) {
        uint32_t cur = 0;
        if (r.lockOwner.compare_exchange_strong(cur, me))
            return true;
        long long now = nowMs();
        if (!deadline)
            deadline = now + kLockBoundMs;
        else if (now >= deadline)
            return false;
        if (cur == me || holderGone(cur)) {
            // Ours from a fork's parent, or a dead thread's: take it over.
            if (r.lockOwner.compare_exchange_strong(cur, me))
                return true;
            continue;
        }
        r.lockWaiters++;
        futexWait(r.lockOwner, cur, std::min(10LL, deadline - now));
        r.lockWaiters--;
    }
}

void unlockRing(PostRing &r)
{
    r.lockOwner.store(0);
    if (r.lockWaiters.load() != 0)
        futexWake(r.lockOwner);
}

void ringBell(const PostRing &r)
{
    static thread_local int fd = -1;
    if (fd < 0)
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    size_t n = std::min<size_t>(r.bellLength, sizeof r.bellName);
    memcpy(addr.sun_path, r.bellName, n);
    char byte = 1;
    // A full bell (EAGAIN) has rung already; a gone receiver takes no more
    // posts anyway.
    sendto(fd, &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&addr),
           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n));
}

// An abstract socket: nothing in the station to sweep when the process dies.
int makeBell(PostRing &r)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socklen_t len = sizeof(sa_family_t); // autobind: the kernel picks a free abstract name
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &(len = sizeof addr)) != 0 ||
        len <= offsetof(sockaddr_un, sun_path) ||
        len - offsetof(sockaddr_un, sun_path) > sizeof r.bellName) {
        close(fd);
        return -1;
    }
    r.bellLength = static_cast<uint32_t>(len - offsetof(sockaddr_un, sun_path));
    memcpy(r.bellName, addr.sun_path, r.bellLength);
    return fd;
}

// One read per ring is enough: a poster rings only when the bell is armed,
// and what is left keeps the descriptor readable for the next round.
void emptyBell()
{
    char buf[16];
    for (int i = 0; i < kBellReadsPerDrain; ++i) {
        ssize_t n = recv(g_own.bellFd, buf, sizeof buf, MSG_DONTWAIT);
        if (n >= 0 || errno != EINTR)
            return;
    }
}

bool takeSlot(const PostSlot &s)
{
    PostOutcome o = deliverRingPost(s.target, s.msg, static_cast<WPARAM>(s.wParam),
                                    static_cast<LPARAM>(s.lParam), s.time);
    if (o == PostOutcome::QueueFull)
        return false;
    if (traceEnabled())
        traceMessage("recv-post", static_cast<int>(s.senderPid), s.target, selfPid(), s.msg,
                     static_cast<WPARAM>(s.wParam), static_cast<LPARAM>(s.lParam), 0,
                     o == PostOutcome::Posted ? "queued" : "no-window");
    return true;
}

} // namespace

bool openOwnPostRing(int lockFd)
{
    closeOwnPostRing();
    int err = posix_fallocate(lockFd, 0, static_cast<off_t>(kLockFileBytes));
    if (err != 0) {
        diagf("no room for the posted-message ring: %s", strerror(err));
        return false;
    }
    void *addr = mmap(nullptr, kLockFileBytes - kRingOffset, PROT_READ | PROT_WRITE, MAP_SHARED,
                      lockFd, static_cast<off_t>(kRingOffset));
    if (addr == MAP_FAILED) {
        diagf("cannot map the posted-message ring: %s", strerror(errno));
        return false;
    }
    auto *r = new (addr) PostRing();
    r->capacity = kPostQuota;
    int bell = makeBell(*r);
    if (bell < 0) {
        diagf("cannot make the posted-message bell: %s", strerror(errno));
        munmap(addr, kLockFileBytes - kRingOffset);
        return false;
    }
    r->bellArmed = 1;
    std::atomic_thread_fence(std::memory_order_release);
    r->magic = kRingMagic; // last: posters use the ring only once it is whole
    g_own = OwnRing{r, bell, selfPid(), 0, false};
    return true;
}

void closeOwnPostRing()
{
    if (g_own.ring && g_own.pid == selfPid()) {
        // Under the posters' lock: one that took it first has committed its
        // post, which is then lost with the ring as with a process that ended;
        // one that comes later finds no ring. A lock not had in its bound
        // (a poster stopped holding it) does not keep the ring open.
        bool locked = lockRing(*g_own.ring);
        g_own.ring->magic = 0;
        if (locked)
            unlockRing(*g_own.ring);
        munmap(g_own.ring, kLockFileBytes - kRingOffset);
        close(g_own.bellFd);
    }
    g_own = OwnRing();
}

int postBellFd()
{
    return g_own.pid == selfPid() ? g_own.bellFd : -1;
}

size_t drainPostRing(bool bellRang)
{
    PostRing *r = g_own.ring;
    if (!r || g_own.pid != selfPid())
        return 0;
    if (bellRang)
        emptyBell();
    // Armed before the tail is read: a post committed after this read finds
    // the bell armed and rings.
    if (r->bellArmed.load() == 0)
        r->bellArmed.store(1);
    uint64_t tail = r->tail.load(std::memory_order_acquire);
    uint64_t pending = tail - g_own.head;
    if (pending > kPostQuota) {
        // Only a peer writing where it should not makes this: what the
        // ring holds cannot be trusted, so it starts afresh.
        if (!g_own.resetNoted)
            diagf("the posted-message ring was overwritten (%llu posts announced): reset",
                  static_cast<unsigned long long>(pending));
        g_own.resetNoted = true;
        g_own.head = tail;
        r->head.store(tail, std::memory_order_release);
        return 0;
    }
    size_t taken = 0;
    while (g_own.head != tail) {
        PostSlot s = r->slots[g_own.head % kPostQuota];
        if (!takeSlot(s))
            break; // its thread's queue can take no more for now: it waits in the ring
        ++g_own.head;
        ++taken;
    }
    r->head.store(g_own.head, std::memory_order_release);
    if (taken)
        wakeForRingPosts();
    return taken;
}

PostRing *validRing(void *mapped, size_t mappedBytes)
{
    if (!mapped || mappedBytes < kLockFileBytes)
        return nullptr;
    auto *r = reinterpret_cast<PostRing *>(static_cast<char *>(mapped) + kRingOffset);
    if (r->magic != kRingMagic || r->capacity != kPostQuota || r->bellLength == 0 ||
        r->bellLength > sizeof r->bellName)
        return nullptr;
    std::atomic_thread_fence(std::memory_order_acquire);
    return r;
}

RingPost appendPost(PostRing &r, const PostSlot &slot)
{
    if (!lockRing(r))
        return RingPost::Busy;
    // Checked under the lock, which the receiver holds while it closes the
    // ring: a post never goes into a ring that nobody drains any more.
    if (r.magic != kRingMagic) {
        unlockRing(r);
        return RingPost::NoRing;
    }
    uint64_t tail = r.tail.load(std::memory_order_relaxed);
    uint64_t head = r.head.load(std::memory_order_acquire);
    if (tail - head >= kPostQuota) {
        unlockRing(r);
        return RingPost::Full;
    }
    r.slots[tail % kPostQuota] = slot;
    r.tail.store(tail + 1, std::memory_order_release); // the commit
    unlockRing(r);
    if (r.bellArmed.load() != 0 && r.bellArmed.exchange(0) != 0)
        ringBell(r);
    return RingPost::Posted;
}

} // namespace w32u
