// The stand-in's command line.
#pragma once

#include "standin/driver_settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

// Exit codes of the program.
enum ExitCode {
    exitOk = 0,          // quit, end of input, SIGTERM or SIGINT
    exitFailure = 1,     // cannot start: window, log file or script file
    exitUsage = 2,       // bad command line
    exitDeviceTaken = 3, // another driver window already serves the device
};

struct Options {
    uint32_t device = 1;
    std::string scriptPath; // empty: no script
    std::string logPath;    // empty: standard error
    bool readStdin = true;
    // Bound on each send to a client (DriverSettings::clientTimeoutMs).
    uint32_t clientTimeoutMs = DriverSettings::defaultClientTimeoutMs;
};

struct OptionsResult {
    enum class Action { Run, Help, Error };
    Action action = Action::Run;
    Options options;
    std::string error; // Action::Error: the reason, for one line on stderr
};

// args excludes the program name.
OptionsResult parseOptions(const std::vector<std::string> &args);
std::string usageText(const std::string &program);

} // namespace standin
