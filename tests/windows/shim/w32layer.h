// Windows builds of tests written against our Linux layer's header: the
// system's <windows.h> declares the Win32 calls they use. The layer's own
// hooks (w32Set..., w32EventFd) have no Windows counterpart; tests that call
// them are not run on Windows.
#pragma once

#include <windows.h>
