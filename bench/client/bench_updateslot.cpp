// updateSlot to the infodriver stand-in in another process, in transport
// mode 1 (the bridge) and mode 2 (VEZOVO32): writes per second, and the time
// per write against a raw socketpair round trip measured in the same run.
// Each write is stored and notified back to the writer (through the
// bridge), as in the product's real run; the notifications are drained after
// every write, as the application's event loop would.
#include "bench_harness.h"
#include "kxInfodriver.h"
#include "raw_baseline.h"
#include "standin_peer.h"
#include "w32layer.h"

#include <cstdio>
#include <memory>

using namespace zabench;

namespace {

struct Counter : IkxInfodriverCallback {
    long notified = 0;
    void onSlotNotify(int, int, const std::string &) override { ++notified; }
};

struct Result {
    Stats perWrite;
    Stats baseline;
    bool wrong = false;
};

Result measure(int mode, int iterations, int rounds, RawBaseline &raw)
{
    Result r;
    const int device = uniqueDevice() + mode;
    StandinPeer standin(device, 20000);
    if (!standin.window()) {
        r.wrong = true;
        return r;
    }
    Counter counter;
    kxInfodriver client(&counter, "kxInfodriver");
    if (client.connect(device, mode, 0)) {
        std::fprintf(stderr, "bench: connect in mode %d failed\n", mode);
        r.wrong = true;
        return r;
    }
    long writes = 0;
    auto write = [&] {
        const double start = nowSeconds();
        for (int i = 0; i < iterations; ++i) {
            client.updateSlot(static_cast<unsigned>(i % 100 + 1), "blue", false);
            while (w32DispatchPending() > 0) {
            }
        }
        writes += iterations;
        return (nowSeconds() - start) / iterations;
    };
    PairStats p = alternate(
        rounds, [&] { return raw.roundTrips(iterations); }, write);
    r.baseline = p.a;
    r.perWrite = p.b;
    // Every write comes back as one notification to its writer.
    if (counter.notified != writes) {
        std::fprintf(stderr, "bench: %ld writes but %ld notifications\n", writes, counter.notified);
        r.wrong = true;
    }
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    const int iterations = static_cast<int>(argLong(argc, argv, "--iterations", 3000));
    const int rounds = static_cast<int>(argLong(argc, argv, "--rounds", 5));
    startWatchdog(600, "the updateSlot benchmark");
    const int cpu = benchCpu();
    const bool pinned = pinToCpu(cpu);
    std::unique_ptr<RawBaseline> raw = makeRawBaseline(32);
    if (!raw)
        return 1;

    std::printf("updateSlot to the stand-in, %d writes x %d rounds, %s CPU %d\n", iterations,
                rounds, pinned ? "pinned to" : "NOT pinned to", cpu);
    bool wrong = false;
    for (int mode : {1, 2}) {
        const Result r = measure(mode, iterations, rounds, *raw);
        wrong = wrong || r.wrong;
        if (r.perWrite.median <= 0)
            continue;
        std::printf("  mode %d: median %7.2f us per write (min %.2f, max %.2f), %.0f writes/s; "
                    "raw round trip %.2f us\n",
                    mode, r.perWrite.median * 1e6, r.perWrite.min * 1e6, r.perWrite.max * 1e6,
                    1 / r.perWrite.median, r.baseline.median * 1e6);
        const std::string label = mode == 1 ? "updateSlot, mode 1 (bridge)"
                                            : "updateSlot, mode 2 (VEZOVO32)";
        printRow(label, r.perWrite.median * 1e6, "us/write", r.baseline.median * 1e6, "",
                 std::to_string(static_cast<long>(1 / r.perWrite.median)) + " writes/s" +
                     (r.wrong ? ", WRONG" : ""));
    }
    return wrong ? 1 : 0;
}
