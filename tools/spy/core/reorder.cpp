/*
 * Holds records ordered by realtime stamp and releases them oldest first once the earliest has
 * waited holdNs_, the count exceeds capacity_, or a flush is requested.
 */
#include "spy/reorder.h"

namespace spy {

void Reorder::add(const Record &r, int64_t arrivedNs)
{
    held_.emplace(r.head.realtimeNs, Held{arrivedNs, r});
}

std::vector<Record> Reorder::take(int64_t nowNs, bool flush)
{
    std::vector<Record> out;
    while (!held_.empty()) {
        auto first = held_.begin();
        bool due = flush || held_.size() > capacity_ || nowNs - first->second.arrivedNs >= holdNs_;
        if (!due)
            break;
        out.push_back(first->second.record);
        held_.erase(first);
    }
    return out;
}

} // namespace spy
