/*
 * Runs Qt's event loop until done() holds, a stop is requested or ms milliseconds pass, in that
 * order of checks, so a condition met at the same time as a stop still returns Done.
 */
#include "qt_event_pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace standinview {

QtEventPump::Result QtEventPump::runUntil(const std::function<bool()> &done, uint32_t ms)
{
    QElapsedTimer clock;
    clock.start();
    // The timer guarantees a wake-up when nothing else happens before the end.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    for (;;) {
        if (done())
            return Result::Done;
        if (stopRequested_)
            return Result::Stopped;
        // The remaining time is recomputed from the clock on every turn, so early wake-ups do not
        // stretch the wait; for example ms 500 with 120 elapsed arms the timer for 380.
        const qint64 left = qint64(ms) - clock.elapsed();
        if (left <= 0)
            return Result::TimedOut;
        wake.start(int(left));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

} // namespace standinview
