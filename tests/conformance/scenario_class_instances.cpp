// Window classes are per name and instance, as local classes are on
// Windows: one name may be registered once per instance, a window takes the
// class of the instance it is made with, and UnregisterClassA with another
// instance fails and leaves the class in place. Instances are compared by
// their high bits only (a module's base is 64 KiB aligned): any value
// within the same 64 KiB names the same instance's class, and the window
// keeps the value it was given.
#include "conformance.h"

using namespace conformance_test;

namespace {

const char kName[] = "conformance_instances";

LRESULT CALLBACK procA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return msg == WM_USER ? 1 : DefWindowProcA(window, msg, wParam, lParam);
}

LRESULT CALLBACK procB(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return msg == WM_USER ? 2 : DefWindowProcA(window, msg, wParam, lParam);
}

HINSTANCE instance(uintptr_t value)
{
    return reinterpret_cast<HINSTANCE>(value);
}

const HINSTANCE kA = instance(0x10000000), kB = instance(0x20000000), kC = instance(0x30000000);
const HINSTANCE kAdead = instance(0x1000DEAD), kBbeef = instance(0x2000BEEF);

const char *instanceName(HINSTANCE h)
{
    return h == kA       ? "A"
           : h == kB     ? "B"
           : h == kC     ? "C"
           : h == kAdead ? "A+0xDEAD"
           : h == kBbeef ? "B+0xBEEF"
           : h           ? "other"
                         : "null";
}

void registerFor(HINSTANCE h, WNDPROC proc)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = h;
    wc.lpszClassName = kName;
    SetLastError(0);
    ATOM atom = RegisterClassA(&wc);
    say("RegisterClassA for instance %s -> %s, error %lu\n", instanceName(h),
        atom ? "an atom" : "0", static_cast<unsigned long>(atom ? 0 : GetLastError()));
}

// Makes a window with the given instance and says which class it got.
HWND create(HINSTANCE h)
{
    HWND window = CreateWindowExA(0, kName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, h, nullptr);
    if (!window)
        say("CreateWindowExA with instance %s -> fails\n", instanceName(h));
    else
        say("CreateWindowExA with instance %s -> a window of procedure %ld\n", instanceName(h),
            static_cast<long>(SendMessageA(window, WM_USER, 0, 0)));
    return window;
}

void unregisterFor(HINSTANCE h)
{
    SetLastError(0);
    BOOL ok = UnregisterClassA(kName, h);
    say("UnregisterClassA for instance %s -> %d, error %lu\n", instanceName(h), ok,
        static_cast<unsigned long>(ok ? 0 : GetLastError()));
}

int classInstancesMain(const std::vector<std::string> &)
{
    registerFor(kA, procA);
    registerFor(kA, procB);
    registerFor(kB, procB);
    HWND a = create(kA);
    HWND b = create(kB);
    unregisterFor(kC);
    unregisterFor(kA);
    DestroyWindow(a);
    DestroyWindow(b);
    unregisterFor(kC);
    DestroyWindow(create(kA));
    unregisterFor(kA);
    unregisterFor(kA);
    DestroyWindow(create(kB));
    create(kA);
    unregisterFor(kB);
    create(kB);

    // Within one 64 KiB: the same instance for every call.
    registerFor(kA, procA);
    registerFor(kAdead, procB);
    HWND low = create(kAdead);
    if (low)
        say("  its GWLP_HINSTANCE is %s\n",
            instanceName(reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(low, GWLP_HINSTANCE))));
    DestroyWindow(low);
    create(kBbeef);
    unregisterFor(kAdead);
    unregisterFor(kA);
    registerFor(kBbeef, procB);
    DestroyWindow(create(kB));
    unregisterFor(kB);
    return 0;
}

} // namespace

CONFORMANCE_SCENARIO(class_instances, classInstancesMain, nullptr);
