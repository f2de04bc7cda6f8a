// A cross-process SendMessageA round trip of a trivial message, against the
// raw socketpair ping-pong (32 bytes each way) measured in the same run.
// Built for Windows too: under Wine it measures Wine's SendMessageA, set
// against the native baseline passed with --baseline-us.
#include "bench_harness.h"
#include "raw_baseline.h"
#include "receiver.h"

#include <cstdio>

using namespace zabench;

int main(int argc, char **argv)
{
    if (const char *name = argText(argc, argv, "--receiver", nullptr))
        return runReceiver(name, nullptr);

    const int iterations = static_cast<int>(argLong(argc, argv, "--iterations", 20000));
    const int rounds = static_cast<int>(argLong(argc, argv, "--rounds", 7));
    const char *label = argText(argc, argv, "--label", "our layer");
    startWatchdog(300, "the SendMessageA benchmark");
    const int cpu = benchCpu();
    const bool pinned = pinToCpu(cpu);

    ReceiverPeer receiver;
    HWND target = receiver.window;
    if (!target)
        return 1;

    bool wrong = false;
    // CPU time per round trip: the sender's thread around its own rounds,
    // the receiver's whole process over the run (it idles in the baseline's).
    double senderCpu = 0;
    long long trips = 0;
    const double receiverCpu0 = processCpuSeconds(receiver.peer.pid());
    auto layer = [&] {
        double cpu0 = threadCpuSeconds();
        double t = sendRoundTrips(target, iterations, wrong);
        senderCpu += threadCpuSeconds() - cpu0;
        trips += iterations;
        return t;
    };
    std::unique_ptr<RawBaseline> raw = makeRawBaseline(32);
    Stats sent, base;
    if (raw) {
        PairStats p = alternate(
            rounds, [&] { return raw->roundTrips(iterations); }, layer);
        base = p.a;
        sent = p.b;
    } else {
        layer();
        std::vector<double> samples;
        for (int i = 0; i < rounds; ++i)
            samples.push_back(layer());
        sent = summarize(samples);
        base.median = argLong(argc, argv, "--baseline-ns", 0) * 1e-9;
    }
    const double receiverCpu = processCpuSeconds(receiver.peer.pid()) - receiverCpu0;
    SendMessageA(target, benchQuit, 0, 0);
    receiver.peer.wait(10000);

    std::printf("SendMessageA round trip (%s), %d x %d, %s CPU %d\n", label, iterations, rounds,
                pinned ? "pinned to" : "NOT pinned to", cpu);
    std::printf("  SendMessageA          median %7.2f us  (min %.2f, max %.2f)\n",
                sent.median * 1e6, sent.min * 1e6, sent.max * 1e6);
    if (raw)
        std::printf("  raw socketpair, 32 B  median %7.2f us  (min %.2f, max %.2f)\n",
                    base.median * 1e6, base.min * 1e6, base.max * 1e6);
    if (trips > 0 && receiverCpu0 >= 0)
        std::printf("  CPU per round trip: sender %.2f us, receiver %.2f us\n",
                    senderCpu / trips * 1e6, receiverCpu / trips * 1e6);
    if (wrong)
        std::printf("  WRONG ANSWERS: some sends did not return the receiver's result\n");
    printRow(std::string("SendMessageA round trip, ") + label, sent.median * 1e6, "us",
             base.median * 1e6, raw && peerCpu() < 0 ? "<= 0.8x" : "", wrong ? "wrong answers" : "");
    return wrong ? 1 : 0;
}
