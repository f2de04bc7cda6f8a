// Cuts a byte stream (standard input) into console lines without holding an
// unbounded line in memory: a line longer than the limit is dropped as it
// streams past and reported once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

class LineSplitter {
public:
    struct Line {
        std::string text;     // without its line feed
        bool tooLong = false; // text is empty then
    };

    explicit LineSplitter(size_t maxLength) : maxLength_(maxLength) {}

    // Appends bytes; returns the lines they completed, in order.
    std::vector<Line> feed(std::string_view bytes);
    // End of input: a last line without line feed, if any.
    std::vector<Line> finish();

private:
    size_t maxLength_;
    std::string partial_;
    bool discarding_ = false;
};

} // namespace standin
