// The Win32 subset that this product uses, for builds that run on our own
// layer (Linux). Windows builds never see this file: there the include path
// does not contain it and <windows.h> is the system's own.
//
// Written from the public API documentation: names, structure members and
// constant values are those that callers of the real API rely on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(W32_LAYER_BUILD)
// When building the layer itself, the declarations are exported with default visibility, so they
// stay reachable from its shared object even under hidden-by-default builds. extern "C" keeps the
// unmangled names that callers link against.
#define W32API extern "C" __attribute__((visibility("default")))
#else
#define W32API extern "C"
#endif

#define WINAPI
#define CALLBACK
#define APIENTRY
#define WINAPIV

// BOOL is an int, and any nonzero value counts as true, so compare results against FALSE rather
// than TRUE.
typedef int BOOL;
typedef int INT;
typedef unsigned int UINT;
// Fixed at 32 bits, because long is 64 bits on LP64 Linux. For the same reason, wsprintfA strips
// the "l" from %lu and %lx before calling vsnprintf.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef char CHAR;
typedef WORD ATOM;
// WPARAM, LPARAM and the *_PTR types are pointer-sized, so a pointer survives a round trip through
// a message parameter or a window long.
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t LONG_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef DWORD_PTR *PDWORD_PTR;
typedef void *PVOID;
typedef void *LPVOID;
typedef const char *LPCSTR;
typedef char *LPSTR;

// Each handle kind is a pointer to its own incomplete struct. Different kinds therefore never
// convert into one another implicitly, and none can be dereferenced.
typedef struct HWND__ *HWND;
typedef struct HINSTANCE__ *HINSTANCE;
// LoadLibraryA returns the dlopen handle itself, cast to this type.
typedef HINSTANCE HMODULE;
typedef struct HICON__ *HICON;
typedef HICON HCURSOR;
typedef struct HBRUSH__ *HBRUSH;
typedef struct HMENU__ *HMENU;
// GetProcAddress returns the dlsym address under this type. Cast it to the real signature before
// calling it.
typedef INT_PTR (*FARPROC)(void);

typedef LRESULT(CALLBACK *WNDPROC)(HWND, UINT, WPARAM, LPARAM);

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

typedef struct tagWNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
} WNDCLASSA;

// In this structure, cy comes before cx and y before x, which is the reverse of CreateWindowExA's
// parameter order. Read the fields by name, not by position.
typedef struct tagCREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
} CREATESTRUCTA;

typedef struct tagCOPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    PVOID lpData;
} COPYDATASTRUCT, *PCOPYDATASTRUCT;

typedef struct tagSTYLESTRUCT {
    DWORD styleOld;
    DWORD styleNew;
} STYLESTRUCT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG;

// These are sentinel values compared by identity: for example, 0xffff for a broadcast and -1 for
// topmost. They are never real window handles.
#define HWND_BROADCAST ((HWND)(uintptr_t)0xffff)
#define HWND_MESSAGE ((HWND)(intptr_t)-3)
#define HWND_TOPMOST ((HWND)(intptr_t)-1)

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
// Equal to WS_BORDER | WS_DLGFRAME: 0x00800000 | 0x00400000 = 0x00C00000.
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
// Combines WS_CAPTION, WS_SYSMENU and WS_THICKFRAME (0x00C00000 | 0x00080000 | 0x00040000), plus
// bits 0x00020000 and 0x00010000, which have no name here.
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
// Equal to WS_POPUP | WS_BORDER | WS_SYSMENU: 0x80000000 | 0x00800000 | 0x00080000 = 0x80880000.
#define WS_POPUPWINDOW 0x80880000L

#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_STATICEDGE 0x00020000L

#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_COPYDATA 0x004A
#define WM_STYLECHANGING 0x007C
#define WM_STYLECHANGED 0x007D
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_DEVICECHANGE 0x0219
#define WM_USER 0x0400
#define WM_APP 0x8000

// The GWL and GWLP indices are negative, and each GWLP value equals its GWL counterpart.
#define GWL_WNDPROC (-4)
#define GWL_HINSTANCE (-6)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_USERDATA (-21)
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_USERDATA (-21)

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002
#define SMTO_NOTIMEOUTIFNOTHUNG 0x0008

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ICONERROR 0x00000010L
#define IDOK 1
#define IDCANCEL 2

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_TIMEOUT 1460L
#define ERROR_STACK_OVERFLOW 1001L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#define ERROR_CLASS_HAS_WINDOWS 1412L
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_INDEX 1413L
#define ERROR_MESSAGE_SYNC_ONLY 1159L
#define ERROR_NO_MORE_USER_HANDLES 1158L
#define ERROR_NOT_ENOUGH_QUOTA 1816L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_DISK_FULL 112L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_FILE_TOO_LARGE 223L
#define ERROR_FILE_CORRUPT 1392L

// The number is truncated to 16 bits and carried in the pointer's value. GetProcAddress treats any
// procName below 0x10000 as an ordinal: MAKEINTRESOURCEA(5) looks up w32_ordinal_5, while
// MAKEINTRESOURCEA(0x12345) becomes 0x2345.
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)((WORD)(i)))
// For 0x00020001, LOWORD gives 1 and HIWORD gives 2. HIWORD reads only bits 16 to 31, even when
// the value is 64 bits wide.
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))

// user32: classes and windows
W32API ATOM WINAPI RegisterClassA(const WNDCLASSA *wndClass);
W32API BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE instance);
W32API HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                                   int x, int y, int width, int height, HWND parent, HMENU menu,
                                   HINSTANCE instance, LPVOID param);
W32API BOOL WINAPI DestroyWindow(HWND window);
W32API LRESULT WINAPI DefWindowProcA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
W32API int WINAPI GetClassNameA(HWND window, LPSTR className, int maxCount);
W32API BOOL WINAPI IsWindow(HWND window);
W32API BOOL WINAPI IsHungAppWindow(HWND window);
W32API HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName);
W32API LONG WINAPI GetWindowLongA(HWND window, int index);
W32API LONG WINAPI SetWindowLongA(HWND window, int index, LONG value);
W32API LONG_PTR WINAPI GetWindowLongPtrA(HWND window, int index);
W32API LONG_PTR WINAPI SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
W32API int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
// Writes at most 1024 bytes including the NUL, so the buffer must hold that much. Returns the
// length written, capped at 1023, or 0 with an empty buffer on failure.
W32API int WINAPIV wsprintfA(LPSTR buffer, LPCSTR format, ...);

// user32: messages
W32API LRESULT WINAPI SendMessageA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
W32API LRESULT WINAPI SendMessageTimeoutA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam,
                                          UINT flags, UINT timeoutMs, PDWORD_PTR result);
W32API BOOL WINAPI PostMessageA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
W32API BOOL WINAPI GetMessageA(MSG *msg, HWND window, UINT filterMin, UINT filterMax);
W32API BOOL WINAPI PeekMessageA(MSG *msg, HWND window, UINT filterMin, UINT filterMax,
                                UINT removeMsg);
W32API BOOL WINAPI TranslateMessage(const MSG *msg);
W32API LRESULT WINAPI DispatchMessageA(const MSG *msg);
W32API void WINAPI PostQuitMessage(int exitCode);
W32API BOOL WINAPI InSendMessage(void);

// kernel32
W32API DWORD WINAPI GetLastError(void);
W32API void WINAPI SetLastError(DWORD error);
W32API DWORD WINAPI GetCurrentProcessId(void);
W32API void WINAPI Sleep(DWORD milliseconds);
// Every successful call adds one to the handle's count and must be matched by exactly one
// FreeLibrary. Once the count reaches zero, a further FreeLibrary on that handle fails with
// ERROR_INVALID_PARAMETER.
W32API HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
// Finds only symbols that the module itself defines, never those of its dependencies. A null
// module fails with ERROR_PROC_NOT_FOUND.
W32API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
W32API BOOL WINAPI FreeLibrary(HMODULE module);
// A null text is ignored. The caller's last error and errno are left as they were.
W32API void WINAPI OutputDebugStringA(LPCSTR text);
W32API DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                             LPSTR returned, DWORD size, LPCSTR fileName);
W32API UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue,
                                         LPCSTR fileName);
W32API BOOL WINAPI WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value,
                                              LPCSTR fileName);
