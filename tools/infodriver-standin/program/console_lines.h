// What both console loops do with the lines standard input completed: run
// them in order, answering an over-long line with an error instead.
#pragma once

#include "standin/line_splitter.h"
#include "standin/standin.h"

#include <string>
#include <vector>

namespace standin {

// Returns false when a line ended the program (quit or a stop).
inline bool runConsoleLines(Standin &standin, EventPump &pump,
                            const std::vector<LineSplitter::Line> &lines)
{
    for (const auto &line : lines) {
        if (line.tooLong) {
            standin.answerError("line too long (more than " + std::to_string(maxLineLength) +
                                " bytes)");
            continue;
        }
        if (standin.executeLine(line.text, pump) != Standin::Outcome::Continue)
            return false;
    }
    return true;
}

} // namespace standin
