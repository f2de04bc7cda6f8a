// infodriver-standin: plays the infodriver of one device for clients on this
// station, driven by console commands.
#include "console_loop.h"

#include "standin/options.h"
#include "standin/standin.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace standin;

namespace {

const char *programName = "infodriver-standin";

// The line is written by length, so a '%' in it is printed as is.
void printLine(FILE *stream, const std::string &line)
{
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    // Scripts and tests read the answers through a pipe as they come.
    std::fflush(stream);
}

// Reports on stderr under the program's name and passes the exit code through, so callers can
// return fail(...) directly.
int fail(int code, const std::string &why)
{
    std::fprintf(stderr, "%s: %s\n", programName, why.c_str());
    return code;
}

// Runs the script's commands; false when one of them ended the program.
bool runScript(std::istream &script, Standin &standin, ConsoleLoop &loop)
{
    std::string line;
    while (std::getline(script, line)) {
        // An over-long line gets an error answer and is skipped; the script goes on with the next
        // line.
        if (line.size() > maxLineLength) {
            standin.answerError("line too long (more than " + std::to_string(maxLineLength) + " bytes)");
            continue;
        }
        // Any outcome other than Continue ends the script, and main then skips the console.
        if (standin.executeLine(line, loop) != Standin::Outcome::Continue)
            return false;
    }
    // A stop requested of the loop while the script ran also keeps the console from starting.
    return !loop.stopRequested();
}

} // namespace

int main(int argc, char **argv)
{
    // Drops argv[0] when there is one; with argc 0 the range is empty.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const OptionsResult parsed = parseOptions(args);
    if (parsed.action == OptionsResult::Action::Help) {
        std::fputs(usageText(programName).c_str(), stdout);
        return exitOk;
    }
    if (parsed.action == OptionsResult::Action::Error) {
        fail(exitUsage, parsed.error);
        std::fprintf(stderr, "Try '%s --help'.\n", programName);
        return exitUsage;
    }
    const Options &options = parsed.options;

    // Log lines go to stderr unless a log path is given. The file is then appended to, not
    // truncated, and closed before exit.
    FILE *logFile = stderr;
    if (!options.logPath.empty()) {
        logFile = std::fopen(options.logPath.c_str(), "a");
        if (logFile == nullptr)
            return fail(exitFailure, "cannot open log file " + options.logPath + ": " + std::strerror(errno));
    }
    std::ifstream script;
    if (!options.scriptPath.empty()) {
        script.open(options.scriptPath, std::ios::binary);
        if (!script)
            return fail(exitFailure, "cannot open script " + options.scriptPath + ": " + std::strerror(errno));
    }

    ConsoleLoop loop;
    std::string error;
    if (!loop.init(error))
        return fail(exitFailure, error);

    Standin standin(options.device, [](const std::string &line) { printLine(stdout, line); },
                    [logFile](const std::string &line) { printLine(logFile, line); });
    // A device already taken gets its own exit code, distinct from every other start failure.
    switch (standin.start(error)) {
    case Standin::StartResult::Ok:
        break;
    case Standin::StartResult::DeviceTaken:
        return fail(exitDeviceTaken, error);
    case Standin::StartResult::Failed:
        return fail(exitFailure, error);
    }

    // Without a script the console runs at once; with one, it runs only if the script got through
    // to its end.
    if (!script.is_open() || runScript(script, standin, loop))
        loop.runConsole(standin, options.readStdin);
    // Reached after both the script and the console, so shutdown runs whenever start succeeded.
    standin.shutdown();
    if (logFile != stderr)
        std::fclose(logFile);
    return exitOk;
}
