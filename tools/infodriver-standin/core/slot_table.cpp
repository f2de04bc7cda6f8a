/*
 * Keeps written slot texts in a map ordered by index, so dumpLines comes out sorted. write checks
 * the range and the entry cap, and counts every stored write, overwrites included.
 */
#include "standin/slot_table.h"

#include "standin/text_quote.h"

namespace standin {

SlotTable::WriteResult SlotTable::write(uint32_t index, std::string_view text, uint32_t highestIndex)
{
    // Index 0 is never valid. With highestIndex 100, slot 100 is stored and 101 is OutOfRange.
    if (index == 0 || index > highestIndex)
        return WriteResult::OutOfRange;
    auto it = slots_.find(index);
    if (it == slots_.end()) {
        // Only a new index counts against maxEntries. Overwriting a slot already held succeeds
        // even when the table is full.
        if (slots_.size() >= maxEntries)
            return WriteResult::Full;
        slots_.emplace(index, std::string(text));
    } else {
        it->second.assign(text);
    }
    ++writes_;
    return WriteResult::Stored;
}

const std::string *SlotTable::find(uint32_t index) const
{
    auto it = slots_.find(index);
    return it == slots_.end() ? nullptr : &it->second;
}

std::vector<std::string> SlotTable::dumpLines() const
{
    std::vector<std::string> lines;
    lines.reserve(slots_.size());
    for (const auto &[index, text] : slots_)
        lines.push_back("slot " + std::to_string(index) + " " + quoteText(text));
    return lines;
}

} // namespace standin
