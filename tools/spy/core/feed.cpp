/*
 * Implements the watcher's side of the spy feed. open gets a listening socket from the w32spy
 * library. poll accepts peers of the same user, reads their packets in fair turns and hands each
 * checked record to a callback. finish drains the sockets before leaving. Each connection keeps
 * the highest sequence number seen; gaps between records, and records a process reports as made
 * but never delivered, are counted as drops by process id. Connections that end or fail are closed
 * in readConn and removed at the end of poll.
 */
#include "spy/feed.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace spy {

namespace {

constexpr size_t kMaxConns = 256;       // processes watched at once
constexpr size_t kPerConnPerRound = 64; // records read from one process in a turn
constexpr long long kNudgeEveryMs = 500;
constexpr size_t kFinishBudget = 4096; // at leaving: more than a socket holds

long long monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // CLOCK_MONOTONIC keeps the nudge interval unaffected by changes of the wall clock.
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

uint64_t FeedStats::dropped() const
{
    uint64_t n = 0;
    for (const auto &d : droppedBy)
        n += d.second;
    return n;
}

Feed::~Feed()
{
    close();
}

bool Feed::open(std::string &why)
{
    // Drops any earlier listener and connections first, so open may be called again.
    close();
    listen_ = w32SpyWatchOpen();
    if (listen_ < 0) {
        why = std::string("cannot watch the station: ") + strerror(errno);
        return false;
    }
    // Nudges at once, so processes already running need not wait a full interval to learn of the
    // watcher.
    w32SpyWatchNudge();
    lastNudgeMs_ = monotonicMs();
    return true;
}

void Feed::close()
{
    for (Conn &c : conns_)
        ::close(c.fd);
    conns_.clear();
    if (listen_ >= 0)
        w32SpyWatchClose(listen_);
    listen_ = -1;
}

void Feed::finish(const std::function<void(const Record &)> &onRecord)
{
    // What was made is read first: a record made after that is no longer
    // this watcher's business, and one still in a socket is not a drop.
    std::map<int, uint64_t> made;
    for (const Conn &c : conns_) {
        uint64_t n = 0;
        if (c.fd >= 0 && w32SpyRecordsMade(c.pid, &n) == 0)
            made[c.pid] = n;
    }
    // One read per process, of more than its socket holds: a process that
    // keeps sending cannot keep the watcher from leaving.
    for (Conn &c : conns_)
        if (c.fd >= 0)
            readConn(c, kFinishBudget, onRecord);
    for (Conn &c : conns_) {
        auto it = made.find(c.pid);
        // Example: a process reports 120 made and lastSeq is 117 after the drain; 3 are counted
        // dropped and lastSeq moves to 120, so a second finish does not count them again.
        if (it != made.end() && it->second > c.lastSeq) {
            stats_.droppedBy[c.pid] += it->second - c.lastSeq;
            c.lastSeq = it->second;
        }
    }
}

void Feed::nudgeNowAndThen()
{
    long long now = monotonicMs();
    if (now - lastNudgeMs_ < kNudgeEveryMs)
        return;
    lastNudgeMs_ = now;
    w32SpyWatchNudge();
}

void Feed::acceptAll()
{
    for (;;) {
        int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        ucred cred{};
        socklen_t len = sizeof cred;
        // Refused when 256 are already open, when the peer's credentials cannot be read, or when
        // it runs as another user. Each refusal counts in stats_.refused and the loop goes on to
        // the next pending connection.
        if (conns_.size() >= kMaxConns ||
            getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
            ::close(fd);
            ++stats_.refused;
            continue;
        }
        // Nothing goes back: the process is only ever read from.
        shutdown(fd, SHUT_WR);
        conns_.push_back(Conn{fd, cred.pid, 0});
    }
}

size_t Feed::readConn(Conn &c, size_t budget, const std::function<void(const Record &)> &onRecord)
{
    // One byte beyond the largest valid record, so a packet longer than that shows up as more than
    // sizeof buf - 1 bytes and is counted malformed.
    unsigned char buf[sizeof(W32SpyRecord) + W32SPY_COPY_SHOWN + 1];
    size_t got = 0;
    while (got < budget) {
        ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC);
        // Zero (peer gone) or a hard error closes the connection. EAGAIN, EWOULDBLOCK and EINTR
        // only end this turn.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            ::close(c.fd);
            c.fd = -1;
            break;
        }
        if (n < 0)
            break;
        Record r;
        std::string why;
        if (static_cast<size_t>(n) > sizeof buf - 1 ||
            !parseRecord(buf, static_cast<size_t>(n), r, why)) {
            ++stats_.malformed;
            continue;
        }
        // The kernel's word on who sent it, not the record's.
        r.head.pid = c.pid;
        // Example: lastSeq 5 and a record with seq 9 count 3 dropped (6, 7, 8). A seq at or below
        // lastSeq is still passed on but never lowers lastSeq.
        if (r.head.seq > c.lastSeq + 1)
            stats_.droppedBy[c.pid] += r.head.seq - c.lastSeq - 1;
        if (r.head.seq > c.lastSeq)
            c.lastSeq = r.head.seq;
        ++stats_.records;
        ++got;
        onRecord(r);
    }
    return got;
}

void Feed::poll(int timeoutMs, const std::function<void(const Record &)> &onRecord, size_t maxRecords)
{
    if (listen_ < 0)
        return;
    std::vector<pollfd> fds;
    fds.push_back(pollfd{listen_, POLLIN, 0});
    for (const Conn &c : conns_)
        fds.push_back(pollfd{c.fd, POLLIN, 0});
    ::poll(fds.data(), fds.size(), timeoutMs);
    acceptAll();
    nudgeNowAndThen();
    size_t budget = maxRecords;
    bool more = true;
    // Rounds repeat while some connection used its full 64-record share. With a budget of 4096 and
    // two busy processes, each gets 64 per round until the budget runs out or both come up short.
    while (budget > 0 && more) {
        more = false;
        for (Conn &c : conns_) {
            if (c.fd < 0 || budget == 0)
                continue;
            size_t got = readConn(c, std::min(budget, kPerConnPerRound), onRecord);
            budget -= got;
            more = more || got == kPerConnPerRound;
        }
    }
    // Connections closed while reading (fd -1) are removed only here, after the loops that hold
    // references into conns_.
    std::vector<Conn> open;
    for (const Conn &c : conns_)
        if (c.fd >= 0)
            open.push_back(c);
    conns_.swap(open);
}

std::string Feed::dropSummary() const
{
    uint64_t total = stats_.dropped();
    // Example: 30 drops by pid 4100 and 7 by pid 4120 give "dropped: 37 records by 2 processes
    // (pid 4100: 30, pid 4120: 7)"; the map keeps pids in ascending order.
    std::string s = total == 0 ? "dropped: none"
                               : "dropped: " + std::to_string(total) + " records by " +
                                     std::to_string(stats_.droppedBy.size()) + " processes (";
    if (total) {
        bool first = true;
        for (const auto &d : stats_.droppedBy) {
            if (!d.second)
                continue;
            s += (first ? "pid " : ", pid ") + std::to_string(d.first) + ": " +
                 std::to_string(d.second);
            first = false;
        }
        s += ")";
    }
    // The malformed and refused counts are appended only when nonzero.
    if (stats_.malformed)
        s += "; malformed: " + std::to_string(stats_.malformed);
    if (stats_.refused)
        s += "; connections refused: " + std::to_string(stats_.refused);
    return s;
}

} // namespace spy
