// The raw baselines on their own: a socketpair and a pipe pair between two
// processes pinned to one CPU, with a trivial and a 512-byte message.
#include "bench_harness.h"
#include "raw_pingpong.h"

#include <cstdio>

using namespace zabench;

int main(int argc, char **argv)
{
    // Defaults: 20000 round trips per timed call and 7 timed rounds for each pair.
    const int iterations = static_cast<int>(argLong(argc, argv, "--iterations", 20000));
    const int rounds = static_cast<int>(argLong(argc, argv, "--rounds", 7));
    const int cpu = benchCpu();
    const bool pinned = pinToCpu(cpu);
    std::printf("raw ping-pong, %d round trips x %d rounds, %s CPU %d\n", iterations, rounds,
                pinned ? "pinned to" : "NOT pinned to", cpu);

    // These are built after pinning, so each forked echo child starts on the same CPU unless
    // ZA_BENCH_PEER_CPU moves it. Any failed set-up ends the run with status 1.
    RawPingPong small(32), large(512), pipes(32, RawPingPong::Channel::PipePair);
    if (!small.ok() || !large.ok() || !pipes.ok())
        return 1;
    // The 32-byte socketpair runs in both pairs, so each comparison uses a baseline timed in the
    // same alternating rounds.
    PairStats sizes = alternate(
        rounds, [&] { return small.roundTrips(iterations); },
        [&] { return large.roundTrips(iterations); });
    PairStats channels = alternate(
        rounds, [&] { return small.roundTrips(iterations); },
        [&] { return pipes.roundTrips(iterations); });
    auto show = [](const char *what, const Stats &s) {
        std::printf("  %-28s median %7.2f us  (min %.2f, max %.2f)\n", what, s.median * 1e6,
                    s.min * 1e6, s.max * 1e6);
    };
    show("socketpair, 32 bytes", sizes.a);
    show("socketpair, 512 bytes", sizes.b);
    show("pipe pair, 32 bytes", channels.b);
    // ROW figures are in microseconds. Each larger case's ratio is taken against the 32-byte
    // socketpair median from its own pair. For example, 3.0 us over 2.0 us gives 1.50.
    printRow("raw socketpair round trip, 32 B", sizes.a.median * 1e6, "us", 0, "");
    printRow("raw socketpair round trip, 512 B", sizes.b.median * 1e6, "us", sizes.a.median * 1e6,
             "");
    printRow("raw pipe-pair round trip, 32 B", channels.b.median * 1e6, "us",
             channels.a.median * 1e6, "");
    return 0;
}
