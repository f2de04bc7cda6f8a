// Clock, pinning, memory figures and peer processes on Linux.
#include "bench_harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, handed to posix_spawn so that each peer starts with the same variables
// as this program.
extern char **environ;

namespace zabench {

double nowSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double threadCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The command name in /proc/<pid>/stat sits in parentheses and may itself hold spaces or ')', so
// parsing starts after the last ')'. The figure is clock ticks divided by ticks per second, e.g.
// 250 ticks at 100 per second gives 2.5 s.
double processCpuSeconds(int pid)
{
    FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return -1;
    char line[1024];
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    const char *after = got ? std::strrchr(line, ')') : nullptr;
    // after + 2 skips the ") " so that the first %*c reads the state letter.
    unsigned long long utime = 0, stime = 0;
    // Fields 14 and 15 (utime, stime), counting from the state after the name.
    if (!after || std::sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                              &utime, &stime) != 2)
        return -1;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool pinToCpu(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    // Pid 0 applies the mask to the calling thread; threads and children it creates afterwards
    // inherit that mask.
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        std::fprintf(stderr, "bench: cannot pin to CPU %d: %s\n", cpu, std::strerror(errno));
        return false;
    }
    return true;
}

static long statusKb(const char *field)
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    const size_t len = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        // The ':' check keeps a field from matching a longer name that begins with it; a line that
        // fails to parse leaves kb at -1.
        if (std::strncmp(line, field, len) == 0 && line[len] == ':') {
            std::sscanf(line + len + 1, "%ld", &kb);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

long peakRssKb()
{
    return statusKb("VmHWM");
}
long currentRssKb()
{
    return statusKb("VmRSS");
}

std::string selfProgram()
{
    char path[4096];
    // readlink writes no terminator, hence one byte kept free and path[n] set below. On failure
    // the link path itself is returned, which still names this program.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "/proc/self/exe";
    path[n] = '\0';
    return path;
}

std::string siblingProgram(const char *name)
{
    std::string self = selfProgram();
    // Without any '/', rfind gives npos, npos + 1 wraps to 0, and the result is the bare name.
    return self.substr(0, self.rfind('/') + 1) + name;
}

struct Peer::Impl {
    // -1 until a spawn succeeds and again once the child is reaped, so the destructor and wait
    // never signal a pid that was already collected.
    pid_t pid = -1;
};

Peer::Peer(const std::string &program, const std::vector<std::string> &args, bool quiet)
    : impl(new Impl)
{
    std::vector<char *> argv;
    // argv[0] is the program path, and the list ends with nullptr. The pointers stay valid because
    // program and args outlive the posix_spawn call.
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // posix_spawn reports failure through its return value rather than through errno, hence
    // strerror(rc).
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        std::fprintf(stderr, "bench: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
    else
        impl->pid = pid;
}

Peer::~Peer()
{
    if (impl->pid > 0) {
        kill(impl->pid, SIGKILL);
        waitpid(impl->pid, nullptr, 0);
    }
    delete impl;
}

bool Peer::started() const
{
    return impl->pid > 0;
}

int Peer::pid() const
{
    return impl->pid > 0 ? impl->pid : 0;
}

int Peer::terminate(int timeoutMs)
{
    if (impl->pid > 0)
        kill(impl->pid, SIGTERM);
    return wait(timeoutMs);
}

int Peer::wait(int timeoutMs)
{
    if (impl->pid <= 0)
        return -1;
    const double deadline = nowSeconds() + timeoutMs / 1000.0;
    for (;;) {
        int status = 0;
        // waitpid has no timeout, so it polls with WNOHANG every millisecond until the deadline.
        pid_t r = waitpid(impl->pid, &status, WNOHANG);
        if (r == impl->pid) {
            impl->pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // Any failure other than an interrupted call means there is no child left to wait for.
        if (r < 0 && errno != EINTR) {
            impl->pid = -1;
            return -1;
        }
        if (nowSeconds() > deadline) {
            kill(impl->pid, SIGKILL);
            waitpid(impl->pid, nullptr, 0);
            impl->pid = -1;
            return -1;
        }
        usleep(1000);
    }
}

} // namespace zabench
