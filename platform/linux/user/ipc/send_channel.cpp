#include "send_channel.h"

#include "fork_reset.h"
#include "self_pid.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace w32u {

namespace {

// Every live channel's mapping and descriptors, so that a forked child lets
// go of its parent's: it must never write into them, nor keep them.
struct Live {
    std::mutex mu;
    std::set<SendChannel *> all;
    size_t count = 0;
};
Live &live()
{
    static Live *l = new Live; // never destroyed: channels may outlive statics
    return *l;
}

struct Leftover {
    void *map;
    int fds[3];
};

void forgetInChild();
const bool g_forkHook = (onForkChild(forgetInChild), true);

void closeFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

bool reserveSlot()
{
    Live &l = live();
    std::lock_guard<std::mutex> lock(l.mu);
    if (l.count >= sendChannelCap())
        return false;
    ++l.count;
    return true;
}

} // namespace

size_t sendChannelCap()
{
    rlimit r{};
    rlim_t limit = getrlimit(RLIMIT_NOFILE, &r) == 0 ? r.rlim_cur : 1024;
    if (limit == RLIM_INFINITY || limit > 65536)
        limit = 65536;
    return static_cast<size_t>(limit / 12);
}

// The child holds copies of its parent's mappings and descriptors; the
// objects themselves stay behind unused in the parent's connections, which
// the child forgets without destroying.
class SendChannelFork {
public:
    static void forget(SendChannel &c)
    {
        if (c.head_)
            munmap(c.head_, kSendChannelBytes);
        c.head_ = nullptr;
        closeFd(c.ownBell_);
        closeFd(c.ownBellIn_);
        closeFd(c.peerBell_);
        c.counted_ = false;
    }
};

namespace {
void forgetInChild()
{
    Live &l = live();
    reviveMutex(l.mu);
    for (SendChannel *c : l.all)
        SendChannelFork::forget(*c);
    l.all.clear();
    l.count = 0;
}
} // namespace

SendChannel::~SendChannel()
{
    if (head_)
        munmap(head_, kSendChannelBytes);
    closeFd(ownBell_);
    closeFd(ownBellIn_);
    closeFd(peerBell_);
    Live &l = live();
    std::lock_guard<std::mutex> lock(l.mu);
    l.all.erase(this);
    if (counted_)
        --l.count;
}

// Requests run from the sender to the receiver, replies back: which ring a
// side writes follows from its role.
void SendChannel::layRings(void *mapping)
{
    head_ = static_cast<SendChannelHead *>(mapping);
    auto *requests = static_cast<unsigned char *>(mapping) + kSendChannelHeadBytes;
    auto *replies = requests + kRequestRingBytes;
    out_ = sender_ ? requests : replies;
    outBytes_ = sender_ ? kRequestRingBytes : kReplyRingBytes;
    outCtl_ = sender_ ? &head_->requests : &head_->replies;
    in_ = sender_ ? replies : requests;
    inBytes_ = sender_ ? kReplyRingBytes : kRequestRingBytes;
    inCtl_ = sender_ ? &head_->replies : &head_->requests;
}

bool SendChannel::makeOwnPipe(std::string &why)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = std::string("no pipe: ") + strerror(errno);
        return false;
    }
    ownBellIn_ = p[0];
    ownBell_ = p[1];
    return true;
}

std::unique_ptr<SendChannel> SendChannel::create(int &memfd, int &bellForPeer, std::string &why)
{
    memfd = bellForPeer = -1;
    if (!reserveSlot()) {
        why = "this process holds its share of channels";
        return nullptr;
    }
    std::unique_ptr<SendChannel> c(new SendChannel);
    c->counted_ = true;
    {
        Live &l = live();
        std::lock_guard<std::mutex> lock(l.mu);
        l.all.insert(c.get());
    }
    c->sender_ = true;
    int fd = memfd_create("w32layer-sends", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        why = std::string("no memory file: ") + strerror(errno);
        return nullptr;
    }
    void *p = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(kSendChannelBytes)) == 0 &&
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        p = mmap(nullptr, kSendChannelBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        why = std::string("cannot map its memory file: ") + strerror(errno);
        close(fd);
        return nullptr;
    }
    c->layRings(p); // from here the destructor unmaps it
    if (!c->makeOwnPipe(why)) {
        close(fd);
        return nullptr;
    }
    c->head_->requestBytes = kRequestRingBytes;
    c->head_->replyBytes = kReplyRingBytes;
    c->head_->senderPid = static_cast<uint32_t>(selfPid());
    c->head_->magic = kSendChannelMagic;
    memfd = fd;
    bellForPeer = c->ownBellIn_;
    return c;
}

namespace {

// A pipe's read end, as a peer of ours hands over.
bool isPipeReadEnd(int fd)
{
    struct stat st {};
    int fl = fcntl(fd, F_GETFL);
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && fl >= 0 && (fl & O_ACCMODE) == O_RDONLY;
}

} // namespace

bool SendChannel::complete(int peerBell, std::string &why)
{
    peerBell_ = peerBell;
    if (peerBell < 0 || !isPipeReadEnd(peerBell)) {
        why = "its wake-up descriptor is not a pipe's read end";
        return false;
    }
    return true;
}

std::unique_ptr<SendChannel> SendChannel::adopt(int memfd, int peerBell, int &bellForPeer,
                                                std::string &why)
{
    bellForPeer = -1;
    std::unique_ptr<SendChannel> c(new SendChannel);
    c->peerBell_ = peerBell;
    struct stat st {};
    struct statfs fs {};
    int seals = memfd >= 0 ? fcntl(memfd, F_GET_SEALS) : -1;
    if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW)) {
        why = "its channel is not a memory file sealed against resizing";
    } else if (fstatfs(memfd, &fs) != 0 || fs.f_type != TMPFS_MAGIC || fstat(memfd, &st) != 0 ||
               !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) != kSendChannelBytes) {
        why = "its channel is not a memory file of the channel's size";
    } else if (peerBell < 0 || !isPipeReadEnd(peerBell)) {
        why = "its wake-up descriptor is not a pipe's read end";
    } else if (!reserveSlot()) {
        why = "this process holds its share of channels";
    }
    if (!why.empty()) {
        if (memfd >= 0)
            close(memfd);
        return nullptr;
    }
    c->counted_ = true;
    {
        Live &l = live();
        std::lock_guard<std::mutex> lock(l.mu);
        l.all.insert(c.get());
    }
    void *p = mmap(nullptr, kSendChannelBytes, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    close(memfd);
    if (p == MAP_FAILED) {
        why = "its channel cannot be mapped";
        return nullptr;
    }
    c->layRings(p);
    if (c->head_->magic != kSendChannelMagic || c->head_->requestBytes != kRequestRingBytes ||
        c->head_->replyBytes != kReplyRingBytes) {
        why = "its channel is not one of this layer";
        return nullptr;
    }
    if (!c->makeOwnPipe(why))
        return nullptr;
    // Where the rings stand now is where this side starts: the sender has
    // written nothing before it had the answer.
    c->taken_ = c->inCtl_->head.load(std::memory_order_acquire);
    c->written_ = c->outCtl_->tail.load(std::memory_order_acquire);
    // The receiver may be asleep from the start: the first request rings.
    c->inCtl_->readerArmed.store(1, std::memory_order_release);
    bellForPeer = c->ownBellIn_;
    return c;
}

void SendChannel::ring()
{
    char b = 1;
    // Our own non-blocking write end: a full pipe means the peer has
    // wake-ups waiting already.
    while (::write(ownBell_, &b, 1) < 0 && errno == EINTR) {
    }
}

ssize_t SendChannel::write(const void *bytes, size_t len)
{
    if (broken_)
        return -1;
    size_t done = 0;
    for (int tries = 0; tries < 2 && done < len; ++tries) {
        uint64_t head = outCtl_->head.load(std::memory_order_acquire);
        uint64_t used = written_ - head;
        if (used > outBytes_) {
            broken_ = "its read position was overwritten";
            return -1;
        }
        size_t n = std::min<size_t>(len - done, outBytes_ - used);
        size_t at = written_ & (outBytes_ - 1);
        size_t first = std::min<size_t>(n, outBytes_ - at);
        memcpy(out_ + at, static_cast<const unsigned char *>(bytes) + done, first);
        memcpy(out_, static_cast<const unsigned char *>(bytes) + done + first, n - first);
        written_ += n;
        done += n;
        outCtl_->tail.store(written_, std::memory_order_release);
        if (done < len) {
            // No room for all: the reader rings once it has taken some. The
            // second look catches what it took meanwhile.
            outCtl_->writerWaits.store(1, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_seq_cst);
        }
    }
    if (done) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (outCtl_->readerArmed.load(std::memory_order_relaxed) &&
            outCtl_->readerArmed.exchange(0, std::memory_order_acq_rel))
            ring();
    }
    return static_cast<ssize_t>(done);
}

ssize_t SendChannel::read(void *bytes, size_t len)
{
    if (broken_)
        return -1;
    uint64_t tail = inCtl_->tail.load(std::memory_order_acquire);
    uint64_t avail = tail - taken_;
    if (avail > inBytes_) {
        broken_ = "its write position was overwritten";
        return -1;
    }
    size_t n = std::min<size_t>(len, avail);
    if (n == 0)
        return 0;
    size_t at = taken_ & (inBytes_ - 1);
    size_t first = std::min<size_t>(n, inBytes_ - at);
    memcpy(bytes, in_ + at, first);
    memcpy(static_cast<unsigned char *>(bytes) + first, in_, n - first);
    taken_ += n;
    inCtl_->head.store(taken_, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (inCtl_->writerWaits.load(std::memory_order_relaxed) &&
        inCtl_->writerWaits.exchange(0, std::memory_order_acq_rel))
        ring();
    return static_cast<ssize_t>(n);
}

bool SendChannel::armForRead()
{
    if (broken_)
        return true; // the next read says so
    inCtl_->readerArmed.store(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return inCtl_->tail.load(std::memory_order_acquire) != taken_;
}

void SendChannel::disarm()
{
    if (!broken_ && head_)
        inCtl_->readerArmed.store(0, std::memory_order_relaxed);
}

void SendChannel::drainBell()
{
    // RWF_NOWAIT: the peer holds this pipe's description too, and may have
    // made it blocking. A peer that rings without end costs one read per
    // wake-up.
    char junk[256];
    iovec io{junk, sizeof junk};
    while (preadv2(peerBell_, &io, 1, -1, RWF_NOWAIT) < 0 && errno == EINTR) {
    }
}

} // namespace w32u
