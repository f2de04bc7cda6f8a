// infodriver-standin: plays the infodriver of one device for clients on this
// station, driven by console commands.
#include "console_loop.h"

#include "standin/program_start.h"

#include <cstdio>
#include <fstream>
#include <string>

using namespace standin;

namespace {

const char *programName = "infodriver-standin";

void printLine(FILE *stream, const std::string &line)
{
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    // Scripts and tests read the answers through a pipe as they come.
    std::fflush(stream);
}

// Runs the script's commands; false when one of them ended the program.
bool runScript(std::istream &script, Standin &standin, ConsoleLoop &loop)
{
    std::string line;
    while (std::getline(script, line)) {
        if (line.size() > maxLineLength) {
            standin.answerError("line too long (more than " + std::to_string(maxLineLength) +
                                " bytes)");
            continue;
        }
        if (standin.executeLine(line, loop) != Standin::Outcome::Continue)
            return false;
    }
    return !loop.stopRequested();
}

} // namespace

int main(int argc, char **argv)
{
    ProgramStart start(programName);
    if (!start.begin(argc, argv))
        return start.exitCode();
    const Options &options = start.options();

    ConsoleLoop loop;
    std::string error;
    if (!loop.init(error))
        return start.fail(exitFailure, error);

    FILE *logFile = start.log();
    Standin standin(
        options.device, [](const std::string &line) { printLine(stdout, line); },
        [logFile](const std::string &line) { printLine(logFile, line); });
    standin.settings().clientTimeoutMs = options.clientTimeoutMs;
    const Standin::StartResult started = standin.start(error);
    if (!start.driverStarted(started, error))
        return start.exitCode();

    std::ifstream &script = start.script();
    if (!script.is_open() || runScript(script, standin, loop))
        loop.runConsole(standin, options.readStdin);
    standin.shutdown();
    return exitOk;
}
