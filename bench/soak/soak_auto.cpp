// The auto's side of the soak (scripts/soak.sh): for as long as asked, one
// full run after another in one process: the auto's window is created (its
// client connects to the stand-in), Blue is pressed, the run of 100 writes
// is left to finish, and the window is destroyed (the client unregisters).
// After each run it prints its own figures:
//   run <n> rss_kb=<resident KiB> fds=<open descriptors>
// Usage: soak_auto DEVICE SECONDS
#include "messageBoxes.h"
#include "platformEvents.h"
#include "zembrotAuto.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

long residentKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

long openDescriptors()
{
    return static_cast<long>(QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size());
}

// The auto's window, counting the writes that the stand-in notifies back, so
// that a run is known to be over when its 100th write has come back.
class CountingAuto : public zembrotAuto {
public:
    int notified = 0;
    void onSlotNotify(int, int, const std::string &) override { ++notified; }
};

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || std::atoi(argv[1]) <= 0 || std::atoi(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: soak_auto DEVICE SECONDS\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int appArgc = 2;
    char *appArgv[] = {argv[0], argv[1], nullptr};
    QApplication app(appArgc, appArgv);
    za::PlatformEvents platformEvents(app);
    bool boxShown = false;
    za::setMessageBoxAnswerer([&](const za::MessageBoxRequest &box) {
        std::fprintf(stderr, "soak: box \"%s\"\n", qPrintable(box.text));
        boxShown = true;
        return QMessageBox::Ok;
    });

    QElapsedTimer clock;
    clock.start();
    const qint64 limitMs = std::atoi(argv[2]) * 1000LL;
    for (int run = 1; clock.elapsed() < limitMs && !boxShown; ++run) {
        auto window = std::make_unique<CountingAuto>();
        window->findChild<QPushButton *>(QStringLiteral("pushButtonBlue"))->click();
        QElapsedTimer runClock;
        runClock.start();
        while (window->notified < 100 && runClock.elapsed() < 30000)
            waitMs(50);
        if (window->notified < 100)
            std::fprintf(stderr, "soak: run %d: only %d writes came back in 30 s\n", run,
                         window->notified);
        // The tick after the last write ends the run.
        waitMs(150);
        window.reset();
        waitMs(100);
        std::printf("run %d rss_kb=%ld fds=%ld\n", run, residentKb(), openDescriptors());
        std::fflush(stdout);
    }
    return boxShown ? 1 : 0;
}
