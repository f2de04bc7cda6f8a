// Windows: Ctrl-C, Ctrl-Break and closing the console end the view cleanly.
// The system calls the handler on a thread of its own; the handler only sets
// an event that the GUI loop watches. For a closing console the system ends
// the process once the handler returns, so the handler waits (a bounded
// time) for the window to have finished.
#include "stop_signals.h"

#include <QWinEventNotifier>

#include <windows.h>

namespace standinview {
namespace {

HANDLE stopEvent = nullptr;     // auto-reset: one stop per request
HANDLE finishedEvent = nullptr; // manual-reset: set when the view is done
QWinEventNotifier *notifier = nullptr;

// What the system allows a handler of a closing console before it ends the
// process anyway is about 5 s.
constexpr DWORD closeGraceMs = 4000;

BOOL WINAPI onConsoleControl(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        SetEvent(stopEvent);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        SetEvent(stopEvent);
        WaitForSingleObject(finishedEvent, closeGraceMs);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    finishedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!stopEvent || !finishedEvent || !SetConsoleCtrlHandler(onConsoleControl, TRUE)) {
        // Without a console there is nothing to hook: the window still works.
        if (stopEvent)
            CloseHandle(stopEvent);
        if (finishedEvent)
            CloseHandle(finishedEvent);
        stopEvent = finishedEvent = nullptr;
        return;
    }
    notifier = new QWinEventNotifier(stopEvent, this);
    connect(notifier, &QWinEventNotifier::activated, this, [this] { Q_EMIT stopRequested(); });
    installed_ = true;
}

StopSignals::~StopSignals()
{
    if (!installed_)
        return;
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    // A closing console's handler may be waiting for this.
    SetEvent(finishedEvent);
    // The notifier goes before the handle it watches.
    delete notifier;
    notifier = nullptr;
    CloseHandle(stopEvent);
    stopEvent = nullptr;
    // finishedEvent stays open: a handler still running may wait on it; the
    // process ends right after the view.
}

} // namespace standinview
