// The watcher's end of the feed: accepts the station's processes as they
// find it, reads their records, and counts what they could not hand over.
// Never writes to them.
#pragma once

#include "spy/record.h"

#include <stdint.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace spy {

struct FeedStats {
    uint64_t records = 0;              // read and checked
    uint64_t malformed = 0;            // packets that were no record of this version
    uint64_t refused = 0;              // connections turned away: not this user's, or too many
    std::map<int, uint64_t> droppedBy; // by the process that dropped them
    uint64_t dropped() const;
};

class Feed {
public:
    Feed() = default;
    ~Feed();
    Feed(const Feed &) = delete;
    Feed &operator=(const Feed &) = delete;

    // Starts watching. False with the reason when the station is unusable.
    bool open(std::string &why);
    void close();

    // Waits at most timeoutMs (0: not at all) for records, then reads at
    // most maxRecords of them (each process gets its turn), handing each to
    // onRecord. Also tells processes that started before the watcher, now
    // and then.
    void poll(int timeoutMs, const std::function<void(const Record &)> &onRecord,
              size_t maxRecords = 4096);

    // Before leaving: reads what the sockets still hold, and counts as
    // dropped what each process made for this watcher after the last record
    // that reached it (a drop is otherwise known only from a later record).
    void finish(const std::function<void(const Record &)> &onRecord);

    const FeedStats &stats() const { return stats_; }
    // "dropped: none" or "dropped: 37 records by 2 processes (pid 4100: 30, ...)".
    std::string dropSummary() const;

private:
    struct Conn {
        int fd = -1;
        int pid = 0;
        uint64_t lastSeq = 0;
    };
    void acceptAll();
    size_t readConn(Conn &c, size_t budget, const std::function<void(const Record &)> &onRecord);
    void nudgeNowAndThen();

    int listen_ = -1;
    std::vector<Conn> conns_;
    FeedStats stats_;
    long long lastNudgeMs_ = 0;
};

} // namespace spy
