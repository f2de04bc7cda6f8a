// The records a window shows: the latest ones, up to a cap, kept whole so
// that a new filter applies to what came before it too.
#pragma once

#include "spy/filter.h"
#include "spy/record.h"

#include <deque>
#include <stddef.h>
#include <string>
#include <vector>

namespace spy {

class LogBook {
public:
    explicit LogBook(size_t capacity = 10000) : capacity_(capacity) {}

    // Keeps the record with its line; the oldest goes once the cap is
    // reached. True when it passes the filter.
    bool add(const Record &r, const std::string &targetClass);
    void clear() { entries_.clear(); }

    void setFilter(const Filter &f) { filter_ = f; }
    const Filter &filter() const { return filter_; }

    // The lines that pass the filter, oldest first.
    std::vector<std::string> visible() const;
    // The line of the latest record ("" when none).
    std::string lastLine() const { return entries_.empty() ? std::string() : entries_.back().line; }
    size_t size() const { return entries_.size(); }
    uint64_t forgotten() const { return forgotten_; } // pushed out by the cap

private:
    struct Entry {
        Record record;
        std::string targetClass;
        std::string line;
    };
    size_t capacity_;
    std::deque<Entry> entries_;
    Filter filter_;
    uint64_t forgotten_ = 0;
};

} // namespace spy
