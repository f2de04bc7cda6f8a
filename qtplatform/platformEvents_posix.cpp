// Linux: our Win32 layer signals pending messages on a descriptor; a socket
// notifier on it lets Qt's loop (and every nested loop, such as a modal box's)
// dispatch them.
#include "platformEvents.h"

#include "win32MessageBox.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <w32layer.h>

#include <cstdio>
#include <cstdlib>

namespace za {
namespace {

QSocketNotifier *notifier = nullptr;

} // namespace

bool windowSystemAvailable(std::string &why)
{
    const auto isSet = [](const char *name) {
        const char *value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    // Qt picks X11 unless told otherwise; without a display it cannot start.
    if (isSet("QT_QPA_PLATFORM") || isSet("DISPLAY"))
        return true;
    why = "no display: set DISPLAY (or QT_QPA_PLATFORM, e.g. offscreen)";
    return false;
}

PlatformEvents::PlatformEvents(QCoreApplication &app)
{
    const int fd = w32EventFd();
    if (fd < 0) {
        std::fprintf(stderr, "zembrotAuto: cannot watch the Win32 message queue; "
                             "messages from the infodriver will not arrive\n");
    } else {
        notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
        // The descriptor is level-triggered: the handler must empty the whole
        // queue, and it must not open a box or run a loop of its own, since a
        // box would re-enter it.
        QObject::connect(notifier, &QSocketNotifier::activated, [] { w32DispatchPending(); });
        active = true;
    }
    w32SetMessageBoxHandler(&showWin32MessageBox);
}

PlatformEvents::~PlatformEvents()
{
    w32SetMessageBoxHandler(nullptr);
    delete notifier;
    notifier = nullptr;
}

} // namespace za
