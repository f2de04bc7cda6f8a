// Clock, pinning, memory figures and peer processes on Windows (and Wine).
#include "bench_harness.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>

namespace zabench {

double nowSeconds()
{
    // The frequency is fixed while the system runs, so it is read once, on the first call.
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Counts divided by counts per second, e.g. 30,000,000 counts at 10,000,000 per second gives
    // 3.0 s.
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double threadCpuSeconds()
{
    return 0;
}

// Always -1, the header's value for a figure that cannot be read.
double processCpuSeconds(int)
{
    return -1;
}

bool pinToCpu(int cpu)
{
    // Children started later inherit the process's affinity mask.
    if (!SetProcessAffinityMask(GetCurrentProcess(), DWORD_PTR(1) << cpu)) {
        std::fprintf(stderr, "bench: cannot pin to CPU %d: error %lu\n", cpu,
                     static_cast<unsigned long>(GetLastError()));
        return false;
    }
    return true;
}

static long memoryKb(bool peak)
{
    PROCESS_MEMORY_COUNTERS counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    // Bytes to KiB by integer division, so anything under 1024 bytes counts as 0.
    return static_cast<long>((peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize) / 1024);
}

long peakRssKb()
{
    return memoryKb(true);
}
long currentRssKb()
{
    return memoryKb(false);
}

std::string selfProgram()
{
    char self[MAX_PATH];
    // On failure n is 0 and the result is empty.
    DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    return std::string(self, n);
}

std::string siblingProgram(const char *name)
{
    std::string self = selfProgram();
    // Either separator is accepted. Without one, npos + 1 wraps to 0 and the bare name with ".exe"
    // is returned.
    return self.substr(0, self.find_last_of("\\/") + 1) + name + ".exe";
}

struct Peer::Impl {
    PROCESS_INFORMATION process{};
    // running is true only between a successful start and the first wait. A non-null hProcess
    // alone decides whether the destructor closes handles.
    bool running = false;
};

static std::string quoted(const std::string &arg)
{
    // Our arguments never hold quotes or backslashes before quotes; quoting
    // the blanks is enough.
    return arg.find(' ') == std::string::npos ? arg : "\"" + arg + "\"";
}

// The quiet flag is unnamed and unused here, so the peer's output is not redirected.
Peer::Peer(const std::string &program, const std::vector<std::string> &args, bool) : impl(new Impl)
{
    std::string command = quoted(program);
    for (const std::string &a : args)
        command += " " + quoted(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // CreateProcessA may write into the command line, hence the mutable &command[0]. FALSE keeps
    // this process's handles from being inherited.
    if (CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &impl->process))
        impl->running = true;
    else
        std::fprintf(stderr, "bench: cannot start the peer: error %lu\n",
                     static_cast<unsigned long>(GetLastError()));
}

Peer::~Peer()
{
    if (impl->running) {
        TerminateProcess(impl->process.hProcess, 1);
        // The destructor waits without limit so that the process has ended before its handles are
        // closed.
        WaitForSingleObject(impl->process.hProcess, INFINITE);
    }
    if (impl->process.hProcess) {
        CloseHandle(impl->process.hProcess);
        CloseHandle(impl->process.hThread);
    }
    delete impl;
}

bool Peer::started() const
{
    return impl->running;
}

int Peer::pid() const
{
    return impl->running ? static_cast<int>(impl->process.dwProcessId) : 0;
}

int Peer::terminate(int timeoutMs)
{
    // Exit code 0, so a peer that was made to end here reports 0 from wait.
    if (impl->running)
        TerminateProcess(impl->process.hProcess, 0);
    return wait(timeoutMs);
}

int Peer::wait(int timeoutMs)
{
    if (!impl->running)
        return -1;
    // running is cleared before waiting, so every path out, including a timeout, leaves the peer
    // marked as ended.
    impl->running = false;
    if (WaitForSingleObject(impl->process.hProcess, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
        TerminateProcess(impl->process.hProcess, 1);
        WaitForSingleObject(impl->process.hProcess, INFINITE);
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(impl->process.hProcess, &code);
    return static_cast<int>(code);
}

} // namespace zabench
