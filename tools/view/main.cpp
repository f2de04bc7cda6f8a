// infodriver-standin-view: the infodriver stand-in with a window. Same options
// and console commands (on standard input) as infodriver-standin.
#include "consoleInput.h"
#include "platformEvents.h"
#include "standinWindow.h"
#include "stopSignals.h"

#include "standin/options.h"

#include <QApplication>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace standin;

namespace {

// Name printed before every error message and passed to the usage text.
const char programName[] = "infodriver-standin-view";

// Prints "name: why" on standard error and hands the code back, so callers can write return
// fail(code, why) in one step.
int fail(int code, const std::string &why)
{
    std::fprintf(stderr, "%s: %s\n", programName, why.c_str());
    return code;
}

// Reads the whole script up front; the stream is opened in binary mode, so a carriage return
// before a line feed stays part of the line.
std::vector<std::string> scriptLines(std::ifstream &script)
{
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(script, line))
        lines.push_back(line);
    return lines;
}

} // namespace

int main(int argc, char **argv)
{
    // Our options are checked before Qt sees the command line, so that a bad
    // option gives a clear message and exit code even without a display.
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

    // Log lines go to standard error unless a log path is given, in which case the file is opened
    // for appending and closed at the end only when it is not standard error.
    FILE *logFile = stderr;
    if (!options.logPath.empty()) {
        logFile = std::fopen(options.logPath.c_str(), "a");
        if (logFile == nullptr)
            return fail(exitFailure, "cannot open log file " + options.logPath + ": " + std::strerror(errno));
    }
    // The script is read before any window exists, so an unreadable script fails with a message
    // and exit code and no window appears.
    std::vector<std::string> script;
    if (!options.scriptPath.empty()) {
        std::ifstream file(options.scriptPath, std::ios::binary);
        if (!file)
            return fail(exitFailure, "cannot open script " + options.scriptPath + ": " + std::strerror(errno));
        script = scriptLines(file);
    }

    std::string why;
    // Checked before QApplication is built, so a missing window system is reported through fail
    // with exitFailure.
    if (!za::windowSystemAvailable(why))
        return fail(exitFailure, why);

    // Qt sees only the program name; our own options were already parsed and are not passed on to
    // it.
    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    za::PlatformEvents platformEvents(app);
    int result = exitOk;
    {
        // The block ends before the log file is closed, so the window, console and signal watcher
        // are destroyed while the log is still open.
        standinview::StandinWindow window(options.device, stdout, logFile);
        std::string error;
        switch (window.start(error)) {
        case Standin::StartResult::Ok:
            break;
        case Standin::StartResult::DeviceTaken:
            return fail(exitDeviceTaken, error);
        case Standin::StartResult::Failed:
            return fail(exitFailure, error);
        }
        standinview::StopSignals stopSignals;
        QObject::connect(&stopSignals, &standinview::StopSignals::stopRequested, &window,
                         &standinview::StandinWindow::finish);
        // With -1 the console watches nothing, since the descriptor check in its constructor
        // fails.
        standinview::ConsoleInput console(options.readStdin ? STDIN_FILENO : -1);
        QObject::connect(&console, &standinview::ConsoleInput::lineReceived, &window,
                         &standinview::StandinWindow::runLine);
        QObject::connect(&console, &standinview::ConsoleInput::lineTooLong, &window, [&window] {
            window.standin().answerError("line too long (more than " + std::to_string(maxLineLength)
                                         + " bytes)");
        });
        window.show();
        // The script runs once the loop does, so its "wait" sees the window.
        QTimer::singleShot(0, &window, [&window, &script] {
            for (const std::string &line : script)
                window.runLine(line);
        });
        // The exit code is whatever the event loop returns once it quits.
        result = app.exec();
    }
    if (logFile != stderr)
        std::fclose(logFile);
    return result;
}
