// Draining queued slot notifications: the client's window receives N
// IFD_SLOT_NOTIFY messages before its event loop runs (each queues an event
// and posts IFD_DRAIN_QUEUE), then the loop delivers them all. Time per
// event and peak memory for 10,000 and 100,000 events, each size in a fresh
// process; the cost per event should not grow with N.
#include "bench_harness.h"
#include "kxInfodriver.h"
#include "w32layer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace zabench;

namespace {

// Checks delivery order: the k-th delivery must carry index k % 30000 + 1, matching the WPARAM
// that child sends, together with 24 bytes of text.
struct InOrder : IkxInfodriverCallback {
    long delivered = 0;
    bool ordered = true;
    void onSlotNotify(int, int index, const std::string &text) override
    {
        ++delivered;
        ordered = ordered && index == static_cast<int>(delivered % 30000 + 1) && text.size() == 24;
    }
};

// Resets the peak resident size, so that the peak measured is this phase's.
void resetPeak()
{
    // Writing 5 to /proc/self/clear_refs asks Linux to reset this process's recorded peak resident
    // size.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs in the child process. It sends n notifications straight to the client's message window
// before any dispatch, then drains them. Finally it prints one RESULT line with both times, the
// resident sizes and the delivery check, for the parent to parse.
int child(long n)
{
    InOrder callback;
    kxInfodriver client(&callback, "kxInfodriver");
    const HWND window = client.getMessageWindow();
    const char text[] = "slot text of 24 bytes...";
    static_assert(sizeof text == 25, "24 characters and a NUL");
    resetPeak();
    // The base is taken after the client exists and the peak is reset, so the difference counts
    // only the queued events.
    const long base = currentRssKb();
    const double t0 = nowSeconds();
    // Indices cycle through 1 to 30000; for example, i = 30000 gives index 1.
    for (long i = 1; i <= n; ++i)
        SendMessageA(window, IFD_SLOT_NOTIFY, static_cast<WPARAM>(i % 30000 + 1),
                     reinterpret_cast<LPARAM>(text));
    const double t1 = nowSeconds();
    // Repeats until a pass dispatches nothing, so it also covers messages posted while earlier
    // ones were being dispatched.
    while (w32DispatchPending() > 0) {
    }
    const double t2 = nowSeconds();
    const long peak = peakRssKb();
    std::printf("RESULT %ld %.9f %.9f %ld %ld %ld %d\n", n, t1 - t0, t2 - t1, base, peak,
                callback.delivered, callback.ordered ? 1 : 0);
    return 0;
}

struct Figures {
    long n = 0;
    double queueS = 0, drainS = 0;
    long baseKb = 0, peakKb = 0, delivered = 0;
    int ordered = 0;
};

// Starts this program again with --child=n, so each size runs in a fresh process. It succeeds only
// when the child exits with status 0 and has printed a RESULT line with all seven fields.
bool run(long n, Figures &f)
{
    const std::string command = selfProgram() + " --child=" + std::to_string(n);
    FILE *out = popen(command.c_str(), "r");
    if (!out)
        return false;
    char line[512];
    bool found = false;
    while (std::fgets(line, sizeof line, out)) {
        if (std::sscanf(line, "RESULT %ld %lf %lf %ld %ld %ld %d", &f.n, &f.queueS, &f.drainS,
                        &f.baseKb, &f.peakKb, &f.delivered, &f.ordered) == 7)
            found = true;
    }
    return pclose(out) == 0 && found;
}

} // namespace

int main(int argc, char **argv)
{
    // A nonzero --child value means this process is the child started by run.
    if (long n = argLong(argc, argv, "--child", 0))
        return child(n);
    // If the benchmark has not finished after 600 s, the watchdog ends the whole process with
    // status 3.
    startWatchdog(600, "the drain benchmark");
    const int cpu = benchCpu();
    const bool pinned = pinToCpu(cpu);
    const long small = argLong(argc, argv, "--small", 10000);
    const long large = argLong(argc, argv, "--large", 100000);
    const int repeats = static_cast<int>(argLong(argc, argv, "--rounds", 3));

    std::printf("draining queued slot notifications, %s CPU %d, best of %d runs each\n",
                pinned ? "pinned to" : "NOT pinned to", cpu, repeats);
    Figures best[2];
    bool wrong = false;
    const long sizes[2] = {small, large};
    for (int s = 0; s < 2; ++s) {
        for (int r = 0; r < repeats; ++r) {
            Figures f;
            if (!run(sizes[s], f)) {
                std::fprintf(stderr, "bench: the drain of %ld events failed\n", sizes[s]);
                return 1;
            }
            wrong = wrong || f.delivered != sizes[s] || !f.ordered;
            // Keeps the run with the smallest total of queue and drain time; best[s].n is 0 only
            // before the first run.
            if (best[s].n == 0 || f.queueS + f.drainS < best[s].queueS + best[s].drainS)
                best[s] = f;
        }
        const Figures &f = best[s];
        // Bytes per event are the peak growth in KiB times 1024, divided by n. For example, 2000
        // KiB over 10000 events gives about 205 bytes.
        std::printf("  %6ld events: queue %6.3f us/event, drain %6.3f us/event, "
                    "peak +%ld KiB (%.0f bytes/event), %s\n",
                    f.n, f.queueS / f.n * 1e6, f.drainS / f.n * 1e6, f.peakKb - f.baseKb,
                    (f.peakKb - f.baseKb) * 1024.0 / f.n,
                    f.delivered == f.n && f.ordered ? "all delivered in order" : "WRONG DELIVERY");
    }
    const std::string note = wrong ? "WRONG DELIVERY" : "";
    const Figures &a = best[0], &b = best[1];
    printRow("drain, " + std::to_string(a.n) + " events", a.drainS / a.n * 1e6, "us/event", 0, "",
             note);
    // The large size is set against the small one, so a ratio near 1 means the cost per event does
    // not grow with n.
    printRow("drain, " + std::to_string(b.n) + " events", b.drainS / b.n * 1e6, "us/event",
             a.drainS / a.n * 1e6, "~1x (linear)", note);
    printRow("queue, " + std::to_string(b.n) + " events", b.queueS / b.n * 1e6, "us/event",
             a.queueS / a.n * 1e6, "~1x (linear)", note);
    printRow("peak memory, " + std::to_string(a.n) + " events", (a.peakKb - a.baseKb) * 1024.0 / a.n,
             "bytes/event", 0, "", std::to_string(a.peakKb - a.baseKb) + " KiB");
    printRow("peak memory, " + std::to_string(b.n) + " events", (b.peakKb - b.baseKb) * 1024.0 / b.n,
             "bytes/event", (a.peakKb - a.baseKb) * 1024.0 / a.n, "~1x (linear)",
             std::to_string(b.peakKb - b.baseKb) + " KiB");
    // Any run with a wrong count or order gives status 1, even when the timings are good.
    return wrong ? 1 : 0;
}
