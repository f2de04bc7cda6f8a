// Runs the stand-in program as a child process: commands go to its standard
// input, answers come from its standard output line by line, and its log
// and standard error go to files. While waiting for output the test's own
// windows are served (the stand-in may be blocked sending to them), and
// every wait has a deadline, so a hung child fails the test instead of
// hanging it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess(); // kills a child still running
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // argv[0] is the program's path. stderrPath receives standard error.
    bool start(const std::vector<std::string> &argv, const std::string &stderrPath);

    void write(const std::string &text);
    void closeInput();

    // The next line of standard output, or nothing when none came in time
    // or the output ended.
    std::optional<std::string> readLine(int timeoutMs = 10000);
    // Lines up to and including the first one that starts with prefix; the
    // last element is that line, or the list is empty after a timeout.
    std::vector<std::string> readUntil(const std::string &prefix, int timeoutMs = 10000);
    // Sends a command line and returns the first answer line.
    std::string command(const std::string &line, int timeoutMs = 10000);

    // Exit code, 128 + signal for a signal, -1 when it did not end in time.
    int wait(int timeoutMs = 10000);
    void signal(int sig);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool outputEnded_ = false;
    int status_ = -1;
};

// Everything in a file, or "" when it cannot be read.
std::string readFile(const std::string &path);
