// Construction and destruction of the client and its message window.
#include "kxInfodriver.h"

#include <cstdio>

#include "kxConfig.h"
#include "vorn_signature.h"

VORN_SIGNATURE(kxInfodriver, "1.0.8.0", "12/12/26");

namespace {

constexpr int classNameSize = 256;

// Every client object has a window class of its own, named after its address.
void formatClassName(char (&name)[classNameSize], const void *client)
{
    std::snprintf(name, sizeof name, "kxInfodriverMessageWindow_%p", client);
}

} // namespace

kxInfodriver::kxInfodriver(IkxInfodriverCallback *callback, const std::string &name)
    : kxCheck(name.c_str()),
      callback(callback),
      driverWindow(nullptr),
      messageWindow(nullptr),
      transportMode(0),
      workstation(::getWorkstation()), // read once: later changes are not seen
      device(0),                       // "none" until the first connect
      txCount(0),
      rxCount(0),
      driverState(0),
      stateTwoAllowed(1)
{
    createMessageWindow();
}

kxInfodriver::~kxInfodriver()
{
    // First of all: nothing in the rest of the destruction may call back
    // into an application that is itself being torn down.
    callback = nullptr;
    destroyMessageWindow();
    eventQueue.clear(); // undelivered events are discarded
}

void kxInfodriver::createMessageWindow()
{
    char className[classNameSize];
    formatClassName(className, this);

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = messageWindowProc;
    windowClass.cbWndExtra = sizeof(void *); // window long 0: this object's address
    windowClass.lpszClassName = className;
    // A failure shows as the failure to create the window below.
    RegisterClassA(&windowClass);

    messageWindow =
        CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, this);
    if (!messageWindow)
        MessageBoxA(nullptr, "Cannot create kxInfodriverMessageWindow", "Very Serious Error!", MB_OK);
}

void kxInfodriver::destroyMessageWindow()
{
    if (!messageWindow)
        return;
    const HINSTANCE instance =
        reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(messageWindow, GWLP_HINSTANCE));
    char className[classNameSize] = {};
    if (GetClassNameA(messageWindow, className, classNameSize) == 0)
        formatClassName(className, this); // window already gone: the class is still ours
    // WM_DESTROY runs disconnect, which tells a living driver.
    DestroyWindow(messageWindow);
    UnregisterClassA(className, instance);
}
