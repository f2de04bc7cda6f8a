// Starting the stand-in program for a device and waiting until it serves.
//
//   za_test::ChildProcess standin;
//   ASSERT_EQ(za_test::startStandin(standin, {program, 7, dir + "/log.txt"},
//                                   dir + "/stderr.txt"), "");
//   EXPECT_EQ(standin.command("dump"), "ok dump 0");
//
// The console answers its first command only once the driver window exists,
// so an echo answered is the ready sign on every system. A Qt test that runs
// the program as a QProcess builds the same command line and asks the same
// question (standinArguments, standinReadyCommand).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace za_test {

class ChildProcess;

struct StandinOptions {
    StandinOptions() = default;
    StandinOptions(std::string programPath, int deviceNumber, std::string log = "",
                   std::vector<std::string> options = {})
        : program(std::move(programPath)),
          device(deviceNumber),
          logFile(std::move(log)),
          extra(std::move(options))
    {}

    std::string program;            // the program's path
    int device = 0;                 // the device whose driver it plays
    std::string logFile;            // its message log; "" for none
    std::vector<std::string> extra; // further options, e.g. {"--client-timeout", "2000"}
};

// The arguments after the program's path.
std::vector<std::string> standinArguments(const StandinOptions &options);

// Asked once started; answered with standinReadyAnswer once it serves.
constexpr const char *standinReadyCommand = "echo ready";
constexpr const char *standinReadyAnswer = "ok echo ready";

// Starts the program into child (standard error to stderrPath) and waits
// up to timeoutMs (times the emulation's factor: za_test/time_bound.h) for
// its ready answer. "" once it serves; else why not,
// with what it wrote on standard error.
std::string startStandin(ChildProcess &child, const StandinOptions &options,
                         const std::string &stderrPath, int timeoutMs = 10000);

} // namespace za_test
