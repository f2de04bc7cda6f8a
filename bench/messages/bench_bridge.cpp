// A bridge exchange: a 512-byte text packet to a window of another process,
// whose reply packet arrives while the sender blocks, against a raw
// socketpair ping-pong carrying 512 bytes each way, measured in the same run.
// Built for Windows too (see bench_sendmessage.cpp).
#include "bench_harness.h"
#include "bridge_ends.h"
#include "raw_baseline.h"
#include "receiver.h"
#include "vornwm32.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

using namespace zabench;

namespace {

// Length of the text in each packet; bridgeSend must return exactly this number for an exchange to
// count as right.
constexpr int textLength = 300;

} // namespace

int main(int argc, char **argv)
{
    // Started with --receiver=name, the program plays the receiving side instead and runs nothing
    // else.
    if (const char *name = argText(argc, argv, "--receiver", nullptr))
        return runReceiver(name, bridgeReceiverExtra);

    const int iterations = static_cast<int>(argLong(argc, argv, "--iterations", 10000));
    const int rounds = static_cast<int>(argLong(argc, argv, "--rounds", 7));
    const char *label = argText(argc, argv, "--label", "our layer");
    startWatchdog(300, "the bridge benchmark");
    const int cpu = benchCpu();
    // A refusal is not fatal; the printed heading says "NOT pinned to".
    const bool pinned = pinToCpu(cpu);

    HWND own = makeBridgeSenderWindow();
    if (!own) {
        std::fprintf(stderr, "bench: cannot create the sender's window\n");
        return 1;
    }
    ReceiverPeer receiver;
    HWND target = receiver.window;
    if (!target)
        return 1;

    // The buffer is static, so it is zero-filled; memset writes 300 'x' bytes, then an explicit
    // terminator follows.
    static char buffer[bridgeTextSize];
    std::memset(buffer, 'x', textLength);
    buffer[textLength] = '\0';
    bool wrong = false;
    // Returns seconds per exchange over `iterations` calls. Any reply other than textLength sets
    // wrong, which later decides the exit code.
    auto exchange = [&] {
        const double start = nowSeconds();
        for (int i = 0; i < iterations; ++i) {
            if (bridgeSend(own, target, bridgeCarried, 5, reinterpret_cast<LPARAM>(buffer), 0, 1) !=
                textLength)
                wrong = true;
        }
        return (nowSeconds() - start) / iterations;
    };
    // When no raw baseline can be made, the bridge is timed alone and the baseline comes from the
    // command line.
    std::unique_ptr<RawBaseline> raw = makeRawBaseline(bridgeTextSize);
    Stats bridged, base;
    if (raw) {
        PairStats p = alternate(
            rounds, [&] { return raw->roundTrips(iterations); }, exchange);
        base = p.a;
        bridged = p.b;
    } else {
        // A discarded warm-up round, as alternate does for its own rounds.
        exchange();
        std::vector<double> samples;
        for (int i = 0; i < rounds; ++i)
            samples.push_back(exchange());
        bridged = summarize(samples);
        // --baseline-ns=12000 gives 12e-6 s, printed as 12 us. The default 0 means no baseline, so
        // the ratio stays empty.
        base.median = argLong(argc, argv, "--baseline-ns", 0) * 1e-9;
    }
    // Sent, not posted, so the receiver has taken the quit message before the wait of up to 10 s
    // begins.
    SendMessageA(target, benchQuit, 0, 0);
    receiver.peer.wait(10000);
    DestroyWindow(own);

    std::printf("bridge exchange, 512-byte text with reply (%s), %d x %d, %s CPU %d\n", label,
                iterations, rounds, pinned ? "pinned to" : "NOT pinned to", cpu);
    std::printf("  bridgeSend             median %7.2f us  (min %.2f, max %.2f)\n",
                bridged.median * 1e6, bridged.min * 1e6, bridged.max * 1e6);
    if (raw)
        std::printf("  raw socketpair, 512 B  median %7.2f us  (min %.2f, max %.2f)\n",
                    base.median * 1e6, base.min * 1e6, base.max * 1e6);
    if (wrong)
        std::printf("  WRONG ANSWERS: some exchanges did not bring back the receiver's result\n");
    printRow(std::string("bridge exchange 512 B, ") + label, bridged.median * 1e6, "us",
             base.median * 1e6, raw && peerCpu() < 0 ? "<= 1.6x" : "", wrong ? "wrong answers" : "");
    return wrong ? 1 : 0;
}
