// Stand-in for the control system's lookup library: the driver window of a
// device is the top-level window that the infodriver (our stand-in program)
// registers under the agreed class and name.
#include "dravlet32.h"

#include "infodriver_window_name.h"

extern "C" DRAVLET32_API HWND DRAVLET32_CALL infoHwnd(int device)
{
    char name[INFODRIVER_WINDOW_NAME_SIZE];
    return FindWindowA(INFODRIVER_WINDOW_CLASS, infodriverWindowName(name, device));
}
