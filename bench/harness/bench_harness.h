// Shared pieces of the benchmark programs: a monotonic clock, CPU pinning,
// re-running the benchmark binary as its own peer, memory figures and the
// one-line result format that scripts/bench.sh turns into a table.
//
// Benchmarks print figures and never pass or fail on time: the machines are
// shared and noisy, so every figure comes with a baseline measured in the
// same run and the ratio between the two.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zabench {

// Seconds from an arbitrary fixed point; monotonic, sub-microsecond.
double nowSeconds();

// The CPU that both sides of a latency benchmark share: ZA_BENCH_CPU, else 0.
// A wake-up across CPUs costs tens of microseconds on these virtual machines
// and would swamp what is measured.
int benchCpu();
// The other process of a latency benchmark (its receiver, the raw baseline's
// echo) moves to ZA_BENCH_PEER_CPU when that is set: the cost of a wake-up
// across CPUs, which pinning both to one CPU hides.
int peerCpu();
void pinPeer();

// Pins the whole calling process (and the children it starts later) to one
// CPU. Returns false when the system refused; the benchmark then goes on and
// says so in its output.
bool pinToCpu(int cpu);
// CPU time (user and system) of the calling thread, and of a whole process
// (-1 where it cannot be read), in seconds.
double threadCpuSeconds();
double processCpuSeconds(int pid);

// Peak and current resident memory of the calling process, in KiB; -1 when
// the system does not tell.
long peakRssKb();
long currentRssKb();

// Median, minimum and maximum of a set of samples.
struct Stats {
    double median = 0;
    double min = 0;
    double max = 0;
};
Stats summarize(std::vector<double> samples);

// Runs `rounds` rounds of a and b alternately, each returning its own
// per-operation figure, so that a change in the machine's load hits both
// alike; a warm-up round of each is discarded.
struct PairStats {
    Stats a;
    Stats b;
};
PairStats alternate(int rounds, const std::function<double()> &a, const std::function<double()> &b);

// The path of this program, and of a program built beside it.
std::string selfProgram();
std::string siblingProgram(const char *name);

// A started program (this one with other arguments, or a sibling) for the
// peer side of a cross-process benchmark. Killed and reaped by the
// destructor when still running.
class Peer {
public:
    // quiet: the peer's standard output goes nowhere.
    Peer(const std::string &program, const std::vector<std::string> &args, bool quiet = false);
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool started() const;
    // Waits up to timeoutMs for the peer to end; returns its exit code, or -1
    // when it did not end in time (it is then killed) or died by a signal.
    int wait(int timeoutMs);
    // Asks the peer to end (SIGTERM; on Windows it is terminated), then waits.
    int terminate(int timeoutMs);
    // The peer's process id, for /proc figures; 0 when not running.
    int pid() const;

private:
    struct Impl;
    Impl *impl;
};

// Ends the process with a message after `seconds`, so that a hung peer or
// a lost message never hangs a benchmark run.
void startWatchdog(int seconds, const char *what);

// One result line: "ROW|benchmark|figure|unit|baseline|ratio|target|note".
// scripts/bench.sh collects these lines into its table; the benchmark prints
// its own readable lines around them. A baseline of 0 means none, and the
// ratio is then left empty.
void printRow(const std::string &benchmark, double figure, const std::string &unit, double baseline,
              const std::string &target, const std::string &note = "");

// Parses "--name=value" from argv; returns fallback when absent or not a number.
long argLong(int argc, char **argv, const char *name, long fallback);
const char *argText(int argc, char **argv, const char *name, const char *fallback);
bool hasArg(int argc, char **argv, const char *flag);

} // namespace zabench
