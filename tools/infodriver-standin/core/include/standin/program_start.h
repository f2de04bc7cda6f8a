// The start that the console program and the view share: the command line,
// then the log and the script file, so that both end alike on --help, a bad
// option or a file they cannot open.
#pragma once

#include "standin/options.h"
#include "standin/standin.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace standin {

class ProgramStart {
public:
    // program: the name in usage and error lines; must outlive this object.
    explicit ProgramStart(const char *program) : program(program) {}
    ~ProgramStart();
    ProgramStart(const ProgramStart &) = delete;
    ProgramStart &operator=(const ProgramStart &) = delete;

    // Reads the command line and opens the files. False when the program
    // ends here with exitCode(): exitOk after the usage text, exitUsage after
    // a bad option, exitFailure when a file cannot be opened; the reason is
    // already on standard error.
    bool begin(int argc, char **argv);

    int exitCode() const { return code; }
    const Options &options() const { return parsed; }
    // The log of received messages: standard error unless --log names a file.
    FILE *log() const { return logFile; }
    // Open only when --script names a file.
    std::ifstream &script() { return scriptFile; }

    // The outcome of starting the driver window: false, with exitCode() and
    // the reason on standard error, when the program must end.
    bool driverStarted(Standin::StartResult result, const std::string &error);

    // Prints "<program>: <why>" on standard error and returns exitCode.
    int fail(int exitCode, const std::string &why) const;

private:
    bool end(int exitCode);

    const char *program;
    Options parsed;
    int code = exitOk;
    FILE *logFile = stderr;
    std::ifstream scriptFile;
};

} // namespace standin
