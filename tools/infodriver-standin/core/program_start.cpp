/*
 * Decides whether the program runs or ends. begin parses the options and opens the log and script
 * files, and driverStarted maps the window's start result to an exit code. Each early end goes
 * through end, which records the code and returns false, so callers can stop on the result. The
 * destructor closes the log only when begin replaced stderr with a file.
 */
#include "standin/program_start.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace standin {

ProgramStart::~ProgramStart()
{
    if (logFile != stderr)
        std::fclose(logFile);
}

bool ProgramStart::begin(int argc, char **argv)
{
    // Skips argv[0] when there is one; argc 0 gives an empty list.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const OptionsResult result = parseOptions(args);
    if (result.action == OptionsResult::Action::Help) {
        std::fputs(usageText(program).c_str(), stdout);
        return end(exitOk);
    }
    if (result.action == OptionsResult::Action::Error) {
        fail(exitUsage, result.error);
        std::fprintf(stderr, "Try '%s --help'.\n", program);
        return end(exitUsage);
    }
    parsed = result.options;

    if (!parsed.logPath.empty()) {
        // Opened for appending, so earlier runs' logs are kept.
        FILE *file = std::fopen(parsed.logPath.c_str(), "a");
        if (file == nullptr)
            return end(fail(exitFailure,
                            "cannot open log file " + parsed.logPath + ": " + std::strerror(errno)));
        logFile = file;
    }
    if (!parsed.scriptPath.empty()) {
        // Binary mode keeps a script's CR bytes, which parseCommand strips from each line.
        scriptFile.open(parsed.scriptPath, std::ios::binary);
        if (!scriptFile)
            return end(fail(exitFailure, "cannot open script " + parsed.scriptPath + ": " +
                                             std::strerror(errno)));
    }
    return true;
}

bool ProgramStart::driverStarted(Standin::StartResult result, const std::string &error)
{
    switch (result) {
    case Standin::StartResult::Ok:
        return true;
    case Standin::StartResult::DeviceTaken:
        return end(fail(exitDeviceTaken, error));
    case Standin::StartResult::Failed:
        break;
    }
    // Failed, and any value outside the enum, ends with exitFailure.
    return end(fail(exitFailure, error));
}

int ProgramStart::fail(int exitCode, const std::string &why) const
{
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    return exitCode;
}

bool ProgramStart::end(int exitCode)
{
    code = exitCode;
    return false;
}

} // namespace standin
