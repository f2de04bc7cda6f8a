// The colour sequencer's real run: the auto's window (the application's own
// class, its Qt timer and its client) presses Blue and writes slots 1 to 100
// to a driver in another process, which stamps each write as it arrives.
// Figures: the press-to-last-write time and the span from the first to the
// last write, against 100 ticks of a bare 100 ms Qt timer measured in the
// same run; and the spread of the 99 intervals between writes.
#include "bench_harness.h"
#include "messageBoxes.h"
#include "platformEvents.h"
#include "timing_driver.h"
#include "zembrotAuto.h"

#include <windows.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace zabench;

namespace {

// Counts timeouts of a 100 ms QTimer, blocking in processEvents between them, so 100 ticks should
// take about 10 s; it runs before the window exists.
double bareTimerSeconds(int ticks)
{
    int seen = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++seen; });
    const double start = nowSeconds();
    timer.start(100);
    while (seen < ticks)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return nowSeconds() - start;
}

struct Arrival {
    unsigned slot;
    std::string text;
    double at;
};

// Reads the driver's report once it has its 100 writes, while the Qt loop
// runs the auto.
bool collect(FILE *driver, std::vector<Arrival> &arrivals)
{
    // The loop ends after the first activation, which reads lines until done or end of file, or
    // else after 60 s.
    QEventLoop loop;
    QSocketNotifier notifier(fileno(driver), QSocketNotifier::Read);
    bool done = false;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char line[256];
        // Disabled so the notifier does not fire again while the blocking reads below drain the
        // pipe.
        notifier.setEnabled(false);
        while (!done && std::fgets(line, sizeof line, driver)) {
            unsigned slot;
            char text[64];
            double at;
            // The text is read up to 63 characters and stops at whitespace.
            if (std::sscanf(line, "write %u %63s %lf", &slot, text, &at) == 3)
                arrivals.push_back({slot, text, at});
            else if (std::strncmp(line, "done", 4) == 0)
                done = true;
        }
        loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    return done;
}

} // namespace

int main(int argc, char **argv)
{
    // Peer mode: this same program, run with --driver, becomes the timing driver and expects 100
    // writes.
    if (long device = argLong(argc, argv, "--driver", 0))
        return runTimingDriver(static_cast<int>(device), 100);
    startWatchdog(180, "the sequencer benchmark");
    const int cpu = benchCpu();
    const bool pinned = pinToCpu(cpu);
    qputenv("QT_QPA_PLATFORM", "offscreen");

    // The device number comes from the process id, e.g. pid 123456 gives 2000 + 23456 = 25456.
    const int device = 2000 + static_cast<int>(GetCurrentProcessId() % 100000);
    const std::string command = selfProgram() + " --driver=" + std::to_string(device);
    FILE *driver = popen(command.c_str(), "r");
    char line[64] = "";
    // The driver prints "ready" once its window exists, so the first line read must be that.
    if (!driver || !std::fgets(line, sizeof line, driver) || std::strncmp(line, "ready", 5) != 0) {
        std::fprintf(stderr, "bench: the timing driver did not start\n");
        return 1;
    }

    std::string deviceArgument = std::to_string(device);
    int appArgc = 2;
    // The window's application sees the device number as its only argument.
    char *appArgv[] = {argv[0], &deviceArgument[0], nullptr};
    QApplication app(appArgc, appArgv);
    za::PlatformEvents platformEvents(app);
    // Any message box is logged and answered Ok, so the run never waits on one.
    za::setMessageBoxAnswerer([](const za::MessageBoxRequest &box) {
        std::fprintf(stderr, "bench: unexpected box \"%s\"\n", qPrintable(box.text));
        return QMessageBox::Ok;
    });

    const double bare = bareTimerSeconds(100);
    zembrotAuto window;
    window.show();
    auto *blue = window.findChild<QPushButton *>(QStringLiteral("pushButtonBlue"));
    if (!blue)
        return 1;
    // Stamped just before the click so toLast counts from the press; the driver's arrival stamps
    // are also taken by nowSeconds.
    const double press = nowSeconds();
    blue->click();
    std::vector<Arrival> arrivals;
    const bool done = collect(driver, arrivals);
    pclose(driver);
    // Both the driver's done line and exactly 100 writes are needed.
    if (!done || arrivals.size() != 100) {
        std::fprintf(stderr, "bench: %zu writes arrived\n", arrivals.size());
        return 1;
    }

    bool ordered = true;
    std::vector<double> gaps;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        // The i-th arrival must be slot i + 1 with text "blue"; 100 arrivals give 99 gaps.
        ordered = ordered && arrivals[i].slot == i + 1 && arrivals[i].text == "blue";
        if (i > 0)
            gaps.push_back(arrivals[i].at - arrivals[i - 1].at);
    }
    // Mean and variance divide by the number of gaps, not by one less.
    double mean = 0, square = 0;
    for (double g : gaps)
        mean += g / gaps.size();
    for (double g : gaps)
        square += (g - mean) * (g - mean) / gaps.size();
    const Stats spread = summarize(gaps);
    const double toLast = arrivals.back().at - press;
    const double span = arrivals.back().at - arrivals.front().at;

    std::printf("sequencer run of 100 writes (Blue, no aliens), %s CPU %d\n",
                pinned ? "pinned to" : "NOT pinned to", cpu);
    std::printf("  press to 100th write  %.4f s   (bare 100 ticks of 100 ms: %.4f s; expected 10 s)\n",
                toLast, bare);
    std::printf("  first to last write   %.4f s   (expected 9.9 s)\n", span);
    std::printf("  intervals: median %.2f ms, min %.2f, max %.2f, std dev %.2f ms; %s\n",
                spread.median * 1e3, spread.min * 1e3, spread.max * 1e3, std::sqrt(square) * 1e3,
                ordered ? "slots 1 to 100 in order" : "WRONG ORDER OR TEXT");
    const std::string note = ordered ? "" : "WRONG ORDER";
    printRow("sequencer, press to 100th write", toLast, "s", bare, "10 s within 1%", note);
    // A toLast of 10.05 s, for example, is a deviation of 0.5%.
    printRow("sequencer, deviation from 10 s", (toLast - 10.0) / 10.0 * 100, "%", 0, "within 1%",
             note);
    // to_string gives six decimals, and substr(0, 6) keeps "98.123" of "98.123456".
    printRow("sequencer, tick interval min..max", spread.max * 1e3 - spread.min * 1e3, "ms", 0, "",
             "min " + std::to_string(spread.min * 1e3).substr(0, 6) + ", max " +
                 std::to_string(spread.max * 1e3).substr(0, 6) + " ms");
    // Exits 1 when the order or text was wrong, even though the figures were printed.
    return ordered ? 0 : 1;
}
