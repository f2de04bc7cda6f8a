// The driver's table of text slots. Sparse: only written slots are held, so
// a large slot limit costs nothing until slots are written.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

class SlotTable {
public:
    enum class WriteResult { Stored, OutOfRange, Full };

    // Distinct slots held at most; a write that would add one more is refused
    // rather than let a client with a huge slot limit exhaust memory.
    static constexpr size_t maxEntries = size_t(1) << 20;

    // Stores `text` in slot `index` when 1 <= index <= highestIndex.
    WriteResult write(uint32_t index, std::string_view text, uint32_t highestIndex);

    // The stored text, or null when the slot was never written.
    const std::string *find(uint32_t index) const;
    size_t size() const { return slots_.size(); }
    // Writes stored since start, repeated ones included.
    uint64_t writes() const { return writes_; }

    // One line per written slot, in index order: slot <index> "<quoted text>".
    std::vector<std::string> dumpLines() const;

    const std::map<uint32_t, std::string> &slots() const { return slots_; }

private:
    std::map<uint32_t, std::string> slots_;
    uint64_t writes_ = 0;
};

} // namespace standin
