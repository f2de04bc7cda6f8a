// Windows: Qt's own event loop dispatches the thread's Win32 messages and the
// system's MessageBoxA is already a real box.
#include "platformEvents.h"

namespace za {

PlatformEvents::PlatformEvents(QCoreApplication &)
    : active(true)
{
}

PlatformEvents::~PlatformEvents() = default;

} // namespace za
