// Joins the Win32 message layer to Qt's event loop for as long as the object
// lives: messages for the client's window are dispatched by Qt's loop, also
// inside modal boxes and nested loops, and MessageBoxA shows a real Qt box.
// On Windows, Qt's loop already pumps Win32 messages and this does nothing.
#pragma once

class QCoreApplication;

#include <string>

namespace za {

// Whether Qt can open windows here; when not, `why` says what to set. Asked
// before the application object exists, which would otherwise abort the
// program with Qt's own message.
bool windowSystemAvailable(std::string &why);

class PlatformEvents {
public:
    explicit PlatformEvents(QCoreApplication &app);
    ~PlatformEvents();
    PlatformEvents(const PlatformEvents &) = delete;
    PlatformEvents &operator=(const PlatformEvents &) = delete;

    // False when the layer's event descriptor could not be watched.
    bool isActive() const { return active; }

private:
    bool active = false;
};

} // namespace za
