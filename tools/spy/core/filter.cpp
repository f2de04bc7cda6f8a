/*
 * Parses the spy's filter options into lists and tests records against them. Within one list any
 * entry may match, an empty list matches everything, and every list must match. Process ids and
 * window handles share parseHandle, which refuses zero and anything above 32 bits. Messages take a
 * name, a number or an inclusive range.
 */
#include "spy/filter.h"

#include "spy/message_names.h"
#include "spy/parse_number.h"

#include <algorithm>
#include <stdlib.h>
#include <strings.h>

namespace spy {

bool parseMessageRange(const std::string &text, std::pair<uint32_t, uint32_t> &range)
{
    uint32_t one = 0;
    // A text that names one message is tried first, so a plain name or number becomes a
    // one-message range.
    if (messageNumber(text, one)) {
        range = {one, one};
        return true;
    }
    // The search starts at index 1, so a leading dash never splits. The first later dash separates
    // FROM and TO, and a reversed range such as 0x20-0x10 is refused.
    size_t dash = text.find('-', 1);
    uint32_t from = 0, to = 0;
    if (dash == std::string::npos || !messageNumber(text.substr(0, dash), from) ||
        !messageNumber(text.substr(dash + 1), to) || from > to)
        return false;
    range = {from, to};
    return true;
}

bool parseHandle(const std::string &text, uint32_t &out)
{
    uint64_t v = 0;
    if (!parseNumber(text, 0xFFFFFFFFull, v) || v == 0)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool Filter::add(const std::string &option, const std::string &value, bool &taken, std::string &why)
{
    taken = true;
    if (option == "--pid") {
        uint32_t pid = 0;
        // A pid must also fit a positive int, since pids_ holds ints.
        if (!parseHandle(value, pid) || pid > 0x7FFFFFFF) {
            why = "--pid takes a process id, not \"" + value + "\"";
            return false;
        }
        pids_.push_back(static_cast<int>(pid));
    } else if (option == "--window") {
        uint32_t h = 0;
        if (!parseHandle(value, h)) {
            why = "--window takes a window handle (0x... or decimal), not \"" + value + "\"";
            return false;
        }
        windows_.push_back(h);
    } else if (option == "--class") {
        if (value.empty()) {
            why = "--class takes a class name";
            return false;
        }
        classes_.push_back(value);
    } else if (option == "--msg") {
        std::pair<uint32_t, uint32_t> range;
        if (!parseMessageRange(value, range)) {
            why = "--msg takes a message name, a number or a range FROM-TO, not \"" + value + "\"";
            return false;
        }
        messages_.push_back(range);
    } else {
        // Any other option returns true with taken false, so the caller can try its own options on
        // it.
        taken = false;
    }
    return true;
}

bool Filter::empty() const
{
    return pids_.empty() && windows_.empty() && classes_.empty() && messages_.empty();
}

bool Filter::matches(const Record &r, const std::string &targetClass) const
{
    const W32SpyRecord &h = r.head;
    auto any = [](const auto &list, auto pred) {
        return list.empty() || std::any_of(list.begin(), list.end(), pred);
    };
    if (!any(pids_, [&](int p) { return p == h.pid || p == h.targetPid; }))
        return false;
    if (!any(windows_, [&](uint32_t w) {
            // A value with no high 16 bits also matches the low 16 bits of the target: 0x0004
            // matches target 0x00010004.
            return w == h.target || ((w >> 16) == 0 && w == (h.target & 0xFFFF));
        }))
        return false;
    if (!any(classes_,
             [&](const std::string &c) { return strcasecmp(c.c_str(), targetClass.c_str()) == 0; }))
        return false;
    uint32_t carried = carriedOf(r);
    // A range matches the record's own message or, through carriedOf, the one its WM_COPYDATA
    // packet carries.
    return any(messages_, [&](const std::pair<uint32_t, uint32_t> &m) {
        return (h.msg >= m.first && h.msg <= m.second) || (carried >= m.first && carried <= m.second);
    });
}

} // namespace spy
