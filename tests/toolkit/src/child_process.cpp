// What both systems share: answers and listings built on readLine.
#include "za_test/child_process.h"

#include <chrono>

namespace za_test {

std::vector<std::string> ChildProcess::readUntil(const std::string &prefix, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::string> lines;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        auto line = readLine(left < 0 ? 0 : static_cast<int>(left));
        if (!line)
            return {};
        lines.push_back(*line);
        if (line->rfind(prefix, 0) == 0)
            return lines;
    }
}

std::string ChildProcess::command(const std::string &line, int timeoutMs)
{
    write(line + "\n");
    return readLine(timeoutMs).value_or("<no answer>");
}

} // namespace za_test
