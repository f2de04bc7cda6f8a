// What a message spy costs the process it watches: SendMessageA round trips
// with nobody watching, against the same with `w32spy watch` reading, and
// with a watcher that is stopped (SIGSTOP) and reads nothing. Each watched
// round is set against a round with nobody watching, alternately, in the
// same run.
#include "bench_harness.h"
#include "raw_baseline.h"
#include "receiver.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

using namespace zabench;

namespace {

// A watcher running while it lives: w32spy beside this program.
struct Watcher {
    explicit Watcher(bool stopped) : peer(siblingProgram("w32spy"), {"watch"}, true)
    {
        // Time to open its socket and tell this process; the measured loop's
        // first message then finds it.
        usleep(300 * 1000);
        if (stopped && peer.pid())
            kill(peer.pid(), SIGSTOP);
        this->stopped = stopped;
    }
    ~Watcher()
    {
        if (stopped && peer.pid())
            kill(peer.pid(), SIGCONT);
        peer.terminate(5000);
    }
    Peer peer;
    bool stopped = false;
};

double watchedRound(HWND target, int iterations, bool stopped, bool &wrong)
{
    Watcher w(stopped);
    return sendRoundTrips(target, iterations, wrong);
}

} // namespace

int main(int argc, char **argv)
{
    if (const char *name = argText(argc, argv, "--receiver", nullptr))
        return runReceiver(name, nullptr);

    const int iterations = static_cast<int>(argLong(argc, argv, "--iterations", 20000));
    const int rounds = static_cast<int>(argLong(argc, argv, "--rounds", 7));
    startWatchdog(600, "the watch benchmark");
    const int cpu = benchCpu();
    const bool pinned = pinToCpu(cpu);

    ReceiverPeer receiver;
    HWND target = receiver.window;
    if (!target)
        return 1;
    // A window of its own, as an auto has: the process is then in the
    // station, where a watcher tells it at once that it watches.
    WNDCLASSA cls{};
    cls.lpfnWndProc = DefWindowProcA;
    cls.lpszClassName = "benchWatchSender";
    RegisterClassA(&cls);
    HWND own = CreateWindowExA(0, "benchWatchSender", "bench_watch sender", 0, 0, 0, 0, 0,
                               HWND_MESSAGE, nullptr, nullptr, nullptr);
    bool wrong = false;
    auto nobody = [&] { return sendRoundTrips(target, iterations, wrong); };
    std::unique_ptr<RawBaseline> raw = makeRawBaseline(32);
    PairStats off = alternate(
        rounds, [&] { return raw ? raw->roundTrips(iterations) : 0.0; }, nobody);
    PairStats reading =
        alternate(rounds, nobody, [&] { return watchedRound(target, iterations, false, wrong); });
    PairStats stopped =
        alternate(rounds, nobody, [&] { return watchedRound(target, iterations, true, wrong); });
    SendMessageA(target, benchQuit, 0, 0);
    receiver.peer.wait(10000);
    if (own)
        DestroyWindow(own);

    std::printf("SendMessageA round trip and a watcher, %d x %d, %s CPU %d\n", iterations, rounds,
                pinned ? "pinned to" : "NOT pinned to", cpu);
    auto line = [](const char *what, const Stats &s) {
        std::printf("  %-34s median %7.2f us  (min %.2f, max %.2f)\n", what, s.median * 1e6,
                    s.min * 1e6, s.max * 1e6);
    };
    line("raw socketpair, 32 B", off.a);
    line("nobody watching", off.b);
    line("watched, watcher reading", reading.b);
    line("  its rounds with nobody watching", reading.a);
    line("watched, watcher stopped", stopped.b);
    line("  its rounds with nobody watching", stopped.a);
    if (wrong)
        std::printf("  WRONG ANSWERS: some sends did not return the receiver's result\n");
    const char *note = wrong ? "wrong answers" : "";
    printRow("SendMessageA round trip, nobody watching", off.b.median * 1e6, "us",
             off.a.median * 1e6, "as without the spy", note);
    printRow("SendMessageA round trip, w32spy watching", reading.b.median * 1e6, "us",
             reading.a.median * 1e6, "<= 1.5x", note);
    printRow("SendMessageA round trip, w32spy stopped", stopped.b.median * 1e6, "us",
             stopped.a.median * 1e6, "<= 1.5x", note);
    return wrong ? 1 : 0;
}
