#include "startup.h"

#include "libraryPath.h"
#include "platformEvents.h"
#include "zembrotAuto.h"

#include <QApplication>

#include <cstdio>
#include <string>

namespace za {

int runZembrotAuto(int &argc, char **argv)
{
    std::string why;
    if (!windowSystemAvailable(why)) {
        std::fprintf(stderr, "zembrotAuto: %s\n", why.c_str());
        return 1;
    }
    applyControlSystemLibraryPath();
    QApplication app(argc, argv);
    // Before the window: its constructor already talks to the infodriver and
    // may open a modal box while the driver's messages keep coming.
    PlatformEvents platformEvents(app);
    int result = 0;
    {
        zembrotAuto window;
        window.show();
        result = app.exec();
    }
    return result;
}

} // namespace za
