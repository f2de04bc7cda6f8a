/*
 * Keeps the latest records whole, with their formatted lines, in a capped queue, so that visible
 * applies the current filter to every record kept.
 */
#include "spy/log_book.h"

namespace spy {

bool LogBook::add(const Record &r, const std::string &targetClass)
{
    if (capacity_ == 0)
        return false;
    if (entries_.size() == capacity_) {
        entries_.pop_front();
        ++forgotten_;
    }
    entries_.push_back(Entry{r, targetClass, formatRecord(r, targetClass)});
    return filter_.matches(r, targetClass);
}

std::vector<std::string> LogBook::visible() const
{
    std::vector<std::string> out;
    for (const Entry &e : entries_)
        if (filter_.matches(e.record, e.targetClass))
            out.push_back(e.line);
    return out;
}

} // namespace spy
