// Which records a person asked to see: --pid, --window, --class, --msg.
// Several of one option are alternatives; different options must all hold.
#pragma once

#include "spy/record.h"

#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

namespace spy {

class Filter {
public:
    // One option and its value ("--pid", "4100"). False with the reason for
    // a value that names nothing; true also for an option that is not a
    // filter's, with `taken` false.
    bool add(const std::string &option, const std::string &value, bool &taken, std::string &why);

    bool wantsClass() const { return !classes_.empty(); }
    bool empty() const;

    // A record matches by either end's process, by its target (full or short
    // handle), by its target's class, and by its message or the one its
    // WM_COPYDATA packet carries.
    bool matches(const Record &r, const std::string &targetClass) const;

    // Used by the window: a click on a window shows that window alone.
    void setWindows(std::vector<uint32_t> windows) { windows_ = std::move(windows); }
    void setPids(std::vector<int> pids) { pids_ = std::move(pids); }

private:
    std::vector<int> pids_;
    std::vector<uint32_t> windows_;
    std::vector<std::string> classes_;
    std::vector<std::pair<uint32_t, uint32_t>> messages_;
};

// "NAME", "NUMBER", or a range "FROM-TO" of either.
bool parseMessageRange(const std::string &text, std::pair<uint32_t, uint32_t> &range);

// A window handle: decimal or 0x hex, at most 32 bits.
bool parseHandle(const std::string &text, uint32_t &out);

} // namespace spy
