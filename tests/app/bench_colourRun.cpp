// How long a Blue run really takes, against the least it can take: 100 ticks
// of a bare 100 ms timer measured in the same process just before. Prints
// the figures; asserts nothing (the machine is shared and noisy).
// Usage: bench_colourRun [RUNS]   (default 3)
#include "messageBoxes.h"
#include "platformEvents.h"
#include "standinProcess.h"
#include "zembrotAuto.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

// Time for `ticks` ticks of a default (coarse) 100 ms timer.
double bareTimerSeconds(int ticks)
{
    QElapsedTimer clock;
    clock.start();
    int seen = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++seen; });
    timer.start(100);
    while (seen < ticks)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return double(clock.nsecsElapsed()) / 1e9;
}

// Time from the press on Blue to the 100th write logged by the stand-in.
double blueRunSeconds(apptest::StandinProcess &standin, zembrotAuto &window)
{
    const size_t before = standin.writes().size();
    QElapsedTimer clock;
    auto *blue = window.findChild<QPushButton *>(QStringLiteral("pushButtonBlue"));
    QTest::mouseClick(blue, Qt::LeftButton);
    clock.start();
    while (standin.writes().size() < before + 100 && clock.elapsed() < 60000)
        QTest::qWait(2);
    return double(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir station;
    qputenv("W32_STATION", station.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int appArgc = 2;
    char deviceArgument[] = "9";
    char *appArgv[] = {argv[0], deviceArgument, nullptr};
    QApplication app(appArgc, appArgv);
    za::PlatformEvents platformEvents(app);
    za::setMessageBoxAnswerer([](const za::MessageBoxRequest &box) {
        std::fprintf(stderr, "bench: box \"%s\"\n", qPrintable(box.text));
        return QMessageBox::Ok;
    });

    apptest::StandinProcess standin;
    QString error;
    if (!standin.start(9, &error)) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(error));
        return 1;
    }
    zembrotAuto window;
    window.show();
    std::printf("%-6s %12s %12s %8s\n", "run", "bare 100x", "Blue run", "ratio");
    for (int run = 1; run <= runs; ++run) {
        const double bare = bareTimerSeconds(100);
        const double blue = blueRunSeconds(standin, window);
        std::printf("%-6d %10.3f s %10.3f s %8.4f\n", run, bare, blue, blue / bare);
        std::fflush(stdout);
    }
    return 0;
}
