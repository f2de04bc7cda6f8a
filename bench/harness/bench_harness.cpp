// The platform-neutral half of the harness: statistics, result lines and
// argument parsing. Clock, pinning, memory and peers are per-OS files.
#include "bench_harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace zabench {

// Takes the samples by value so it can sort them, and empty input gives a default Stats. With an
// even count the median averages the two middle values; for example, 1, 2, 4, 9 gives 3.
Stats summarize(std::vector<double> samples)
{
    Stats s;
    if (samples.empty())
        return s;
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    s.min = samples.front();
    s.max = samples.back();
    s.median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    return s;
}

// One call of each comes first and its result is dropped. After that, a and b alternate every
// round, so drift in the machine hits both sides alike.
PairStats alternate(int rounds, const std::function<double()> &a, const std::function<double()> &b)
{
    a();
    b();
    std::vector<double> as, bs;
    for (int i = 0; i < rounds; ++i) {
        as.push_back(a());
        bs.push_back(b());
    }
    return {summarize(as), summarize(bs)};
}

int benchCpu()
{
    const char *v = std::getenv("ZA_BENCH_CPU");
    // Unset or empty means CPU 0. Values outside 0 to 1023, or with trailing characters, fall back
    // to 0 with a warning.
    if (!v || !*v)
        return 0;
    char *end = nullptr;
    long cpu = std::strtol(v, &end, 10);
    if (*end || cpu < 0 || cpu > 1023) {
        std::fprintf(stderr, "bench: ZA_BENCH_CPU=%s is not a CPU number; using 0\n", v);
        return 0;
    }
    return static_cast<int>(cpu);
}

// Unlike benchCpu, no setting here means -1, which pinPeer takes as leaving the peer's affinity as
// inherited.
int peerCpu()
{
    const char *v = std::getenv("ZA_BENCH_PEER_CPU");
    if (!v || !*v)
        return -1;
    char *end = nullptr;
    long cpu = std::strtol(v, &end, 10);
    if (*end || cpu < 0 || cpu > 1023) {
        std::fprintf(stderr, "bench: ZA_BENCH_PEER_CPU=%s is not a CPU number; ignored\n", v);
        return -1;
    }
    return static_cast<int>(cpu);
}

void pinPeer()
{
    int cpu = peerCpu();
    if (cpu >= 0)
        pinToCpu(cpu);
}

void printRow(const std::string &benchmark, double figure, const std::string &unit, double baseline,
              const std::string &target, const std::string &note)
{
    char ratio[32] = "";
    char base[32] = "";
    // The ratio and baseline columns stay empty unless the baseline is positive.
    if (baseline > 0) {
        std::snprintf(ratio, sizeof ratio, "%.2f", figure / baseline);
        std::snprintf(base, sizeof base, "%.3g", baseline);
    }
    std::printf("ROW|%s|%.4g|%s|%s|%s|%s|%s\n", benchmark.c_str(), figure, unit.c_str(), base,
                ratio, target.c_str(), note.c_str());
    // Each row is flushed at once, so it reaches a reader on a pipe even if the process later ends
    // through _Exit.
    std::fflush(stdout);
}

void startWatchdog(int seconds, const char *what)
{
    // Runs on a detached thread. When the time runs out, it ends the process at once with status 3
    // and skips destructors.
    std::thread([seconds, what] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::fprintf(stderr, "bench: %s did not finish within %d s; giving up\n", what, seconds);
        std::fflush(stderr);
        std::_Exit(3);
    }).detach();
}

static const char *findArg(int argc, char **argv, const char *name)
{
    const size_t len = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        // Only name=value forms match. A bare name, or a longer name with the same prefix, does
        // not count, and the first match wins.
        if (std::strncmp(argv[i], name, len) == 0 && argv[i][len] == '=')
            return argv[i] + len + 1;
    }
    return nullptr;
}

long argLong(int argc, char **argv, const char *name, long fallback)
{
    const char *v = findArg(argc, argv, name);
    if (!v || !*v)
        return fallback;
    char *end = nullptr;
    // Base 0 also accepts hex and octal, so 0x10 gives 16 and 010 gives 8. Trailing characters
    // give the fallback.
    long n = std::strtol(v, &end, 0);
    if (*end) {
        std::fprintf(stderr, "bench: %s=%s is not a number; using %ld\n", name, v, fallback);
        return fallback;
    }
    return n;
}

const char *argText(int argc, char **argv, const char *name, const char *fallback)
{
    const char *v = findArg(argc, argv, name);
    return v ? v : fallback;
}

bool hasArg(int argc, char **argv, const char *flag)
{
    for (int i = 1; i < argc; ++i) {
        // Matches whole arguments only, unlike the name=value options.
        if (std::strcmp(argv[i], flag) == 0)
            return true;
    }
    return false;
}

} // namespace zabench
