// infodriver-standin-view: the infodriver stand-in with a window. Same options
// and console commands (on standard input) as infodriver-standin.
#include "console_input.h"
#include "platformEvents.h"
#include "standin_window.h"
#include "stop_signals.h"

#include "standin/program_start.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace standin;

namespace {

const char programName[] = "infodriver-standin-view";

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
    ProgramStart start(programName);
    if (!start.begin(argc, argv))
        return start.exitCode();
    const Options &options = start.options();
    std::vector<std::string> script;
    if (start.script().is_open()) {
        script = scriptLines(start.script());
        start.script().close();
    }

    std::string why;
    if (!za::windowSystemAvailable(why))
        return start.fail(exitFailure, why);

    int qtArgc = 1;
    char *qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    za::PlatformEvents platformEvents(app);
    int result = exitOk;
    {
        standinview::StandinWindow window(options.device, stdout, start.log());
        std::string error;
        window.standin().settings().clientTimeoutMs = options.clientTimeoutMs;
        const Standin::StartResult started = window.start(error);
        if (!start.driverStarted(started, error))
            return start.exitCode();
        standinview::StopSignals stopSignals;
        QObject::connect(&stopSignals, &standinview::StopSignals::stopRequested, &window,
                         &standinview::StandinWindow::finish);
        standinview::ConsoleInput console(options.readStdin ? STDIN_FILENO : -1);
        QObject::connect(&console, &standinview::ConsoleInput::lineReceived, &window,
                         &standinview::StandinWindow::runLine);
        QObject::connect(&console, &standinview::ConsoleInput::lineTooLong, &window, [&window] {
            window.standin().answerError("line too long (more than " +
                                         std::to_string(maxLineLength) + " bytes)");
        });
        window.show();
        // The script runs once the loop does, so its "wait" sees the window.
        QTimer::singleShot(0, &window, [&window, &script] {
            for (const std::string &line : script)
                window.runLine(line);
        });
        result = app.exec();
    }
    return result;
}
