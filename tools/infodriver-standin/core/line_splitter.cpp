/*
 * Cuts a byte stream into lines across any number of feed calls. The unfinished tail is kept in
 * partial_, and discarding_ switches on once that tail would pass maxLength_. finish flushes what
 * is left at end of input and resets both, so the splitter can be used again.
 */
#include "standin/line_splitter.h"

namespace standin {

std::vector<LineSplitter::Line> LineSplitter::feed(std::string_view bytes)
{
    std::vector<Line> lines;
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (!discarding_) {
            // Once a line would pass the limit, its bytes are dropped as they arrive. For example,
            // with limit 4, feeding "abc" and then "de\n" gives one tooLong line with empty text.
            if (partial_.size() + piece.size() > maxLength_) {
                discarding_ = true;
                partial_.clear();
            } else {
                partial_.append(piece);
            }
        }
        if (end == std::string_view::npos)
            break;
        Line line;
        line.tooLong = discarding_;
        if (!discarding_)
            line.text.swap(partial_);
        // Each line feed starts a fresh line, so a too-long line costs only itself.
        partial_.clear();
        discarding_ = false;
        lines.push_back(std::move(line));
        bytes.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<LineSplitter::Line> LineSplitter::finish()
{
    std::vector<Line> lines;
    if (discarding_ || !partial_.empty()) {
        Line line;
        line.tooLong = discarding_;
        if (!discarding_)
            line.text.swap(partial_);
        lines.push_back(std::move(line));
    }
    partial_.clear();
    discarding_ = false;
    return lines;
}

} // namespace standin
