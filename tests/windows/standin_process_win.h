// The infodriver stand-in as a child process on Windows: commands go to its
// standard input, answers come from its standard output line by line. While
// waiting, the calling thread's windows are served (the stand-in may be
// blocked sending to them), and every wait has a deadline.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

class StandinProcess {
public:
    StandinProcess() = default;
    ~StandinProcess(); // ends a stand-in still running
    StandinProcess(const StandinProcess &) = delete;
    StandinProcess &operator=(const StandinProcess &) = delete;

    // Starts infodriver-standin.exe from beside this program.
    bool start(const std::string &arguments);
    void write(const std::string &text);
    std::optional<std::string> readLine(int timeoutMs = 10000);
    // Sends one command line and returns the first answer line.
    std::string command(const std::string &line, int timeoutMs = 10000);
    // Exit code, or -1 when it did not end in time.
    int wait(int timeoutMs = 10000);

private:
    HANDLE process_ = nullptr;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    std::string buffer_;
    bool outputEnded_ = false;
};

// Dispatches everything waiting for this thread, sent messages included.
void servePendingMessages();

// The directory of this program, with a trailing backslash.
std::string programDirectory();
