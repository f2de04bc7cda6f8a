#include "za_test/standin.h"

#include "za_test/child_process.h"
#include "za_test/time_bound.h"

namespace za_test {

std::vector<std::string> standinArguments(const StandinOptions &options)
{
    std::vector<std::string> args = {"--device", std::to_string(options.device)};
    if (!options.logFile.empty()) {
        args.push_back("--log");
        args.push_back(options.logFile);
    }
    args.insert(args.end(), options.extra.begin(), options.extra.end());
    return args;
}

std::string startStandin(ChildProcess &child, const StandinOptions &options,
                         const std::string &stderrPath, int timeoutMs)
{
    std::vector<std::string> argv = {options.program};
    const std::vector<std::string> args = standinArguments(options);
    argv.insert(argv.end(), args.begin(), args.end());
    if (!child.start(argv, stderrPath))
        return "cannot start " + options.program;
    // The line is read within timeBound(timeoutMs), so ZA_TIME_FACTOR stretches it; no line at all
    // counts as an empty answer.
    child.write(std::string(standinReadyCommand) + "\n");
    // A program start is what emulation slows down most.
    const std::string answer = child.readLine(timeBound(timeoutMs)).value_or("");
    if (answer == standinReadyAnswer)
        return "";
    const std::string stderrText = stderrPath.empty() ? "" : readFile(stderrPath);
    // With a zero timeout, the status joins the message only when it is 0 or more.
    const int status = child.wait(0);
    return "the stand-in for device " + std::to_string(options.device) + " is not ready: " +
           (answer.empty() ? std::string("no answer") : "answered \"" + answer + "\"") +
           (status >= 0 ? ", exit status " + std::to_string(status) : std::string()) +
           (stderrText.empty() ? std::string() : "; standard error: " + stderrText);
}

} // namespace za_test
