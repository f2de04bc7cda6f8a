// What both systems share: starting through launch, and answers and
// listings built on readLine.
#include "za_test/child_process.h"

#include <chrono>

namespace za_test {

bool ChildProcess::start(const std::vector<std::string> &argv, const std::string &stderrPath,
                         const std::vector<std::string> &env)
{
    // An empty argv fails before launch; startSelf needs no such check because it always puts
    // selfPath first.
    return !argv.empty() && launch(argv, stderrPath, env);
}

bool ChildProcess::startSelf(const std::vector<std::string> &args,
                             const std::vector<std::string> &env, const std::string &stderrPath)
{
    std::vector<std::string> argv{selfPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return launch(argv, stderrPath, env);
}

std::vector<std::string> ChildProcess::readUntil(const std::string &prefix, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // Each readLine gets the time left, clamped to 0, so the whole search is bounded by timeoutMs
    // rather than by timeoutMs per line.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::string> lines;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        auto line = readLine(left < 0 ? 0 : static_cast<int>(left));
        if (!line)
            return {};
        lines.push_back(*line);
        // rfind starting at position 0 tests whether the line begins with prefix; the matching
        // line is included in the result.
        if (line->rfind(prefix, 0) == 0)
            return lines;
    }
}

std::string ChildProcess::command(const std::string &line, int timeoutMs)
{
    write(line + "\n");
    // A missing answer becomes the text "<no answer>", so callers can compare strings without
    // checking for an empty optional.
    return readLine(timeoutMs).value_or("<no answer>");
}

} // namespace za_test
