// Last error, process id and sleeping.
#include <windows.h>

#include <errno.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

namespace {
// Per thread, as on Windows: one thread's failure never masks another's.
thread_local DWORD lastError = ERROR_SUCCESS;

constexpr DWORD kInfinite = 0xFFFFFFFFu;
} // namespace

W32API DWORD WINAPI GetLastError(void)
{
    return lastError;
}

W32API void WINAPI SetLastError(DWORD error)
{
    lastError = error;
}

W32API DWORD WINAPI GetCurrentProcessId(void)
{
    return static_cast<DWORD>(getpid());
}

W32API void WINAPI Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        // Windows gives up the rest of the time slice.
        sched_yield();
        return;
    }
    if (milliseconds == kInfinite) {
        for (;;)
            pause();
    }
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal must not cut the sleep short: go on with what is left.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
