// Windows: Qt's own event loop dispatches the thread's Win32 messages and the
// system's MessageBoxA is already a real box.
#include "platformEvents.h"

namespace za {

bool windowSystemAvailable(std::string &)
{
    return true;
}

PlatformEvents::PlatformEvents(QCoreApplication &) : active(true) {}

PlatformEvents::~PlatformEvents() = default;

} // namespace za
