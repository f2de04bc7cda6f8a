// The control system's lookup library: maps a device number to the window of
// that device's infodriver. Loaded at run time by its file name
// ("dravlet32.dll"; dravlet32.so on Linux), export "infoHwnd".
#pragma once

#include <windows.h>

#if defined(_WIN32)
#if defined(DRAVLET32_BUILD)
#define DRAVLET32_API __declspec(dllexport)
#else
#define DRAVLET32_API __declspec(dllimport)
#endif
#define DRAVLET32_CALL __cdecl
#else
#define DRAVLET32_API __attribute__((visibility("default")))
#define DRAVLET32_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The driver window of device, or null when no infodriver of that device
// runs. C calling convention: the caller removes the argument.
DRAVLET32_API HWND DRAVLET32_CALL infoHwnd(int device);

#ifdef __cplusplus
}
#endif

// The type of infoHwnd, for GetProcAddress.
typedef HWND(DRAVLET32_CALL *InfoHwndFunction)(int device);
