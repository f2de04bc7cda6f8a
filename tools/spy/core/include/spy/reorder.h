// Lines in the order the calls began. A send's record comes when the send
// returns, after those of the sends made while it waited (the reply to a
// bridge packet, a notification sent back); holding each record a moment
// puts the outer call back before the inner ones.
#pragma once

#include "spy/record.h"

#include <map>
#include <stddef.h>
#include <stdint.h>
#include <vector>

namespace spy {

class Reorder {
public:
    // holdNs: how long a record waits for earlier calls; at most `capacity`
    // wait, the earliest going out first when more come.
    Reorder(int64_t holdNs, size_t capacity) : holdNs_(holdNs), capacity_(capacity) {}

    void add(const Record &r, int64_t arrivedNs);
    // The records that have waited long enough, earliest call first; all of
    // them with flush.
    std::vector<Record> take(int64_t nowNs, bool flush = false);
    size_t waiting() const { return held_.size(); }

private:
    struct Held {
        int64_t arrivedNs;
        Record record;
    };
    int64_t holdNs_;
    size_t capacity_;
    std::multimap<int64_t, Held> held_; // by when the call began
};

} // namespace spy
