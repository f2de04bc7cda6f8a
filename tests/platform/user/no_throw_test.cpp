// The layer's entry points are C functions: when memory runs out inside
// one, the caller gets the call's failure and ERROR_NOT_ENOUGH_MEMORY, never
// a C++ exception through a C frame. This program replaces operator new so
// that the calling thread's allocations fail on demand: all of them, or
// every one after a given number.
#include <w32spy.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>

#include <functional>
#include <new>
#include <string>

namespace {
// How many more allocations of this thread succeed; -1: all of them.
thread_local long t_allocationsLeft = -1;
} // namespace

void *operator new(std::size_t size)
{
    if (t_allocationsLeft == 0)
        throw std::bad_alloc();
    if (t_allocationsLeft > 0)
        --t_allocationsLeft;
    if (void *p = malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept
{
    free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    free(p);
}

namespace {

LRESULT CALLBACK quietProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(w, msg, wParam, lParam);
}

// Longer than any short-string buffer, so that copying one allocates.
const char kClass[] = "NoThrowTestClassWithALongName";
const char kOtherClass[] = "NoThrowTestAnotherClassWithALongName";

struct EntryPointCase {
    const char *name;
    std::function<bool()> failed; // runs the call; true when it reported failure
};

class UserNoThrow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue exists
        WNDCLASSA wc{};
        wc.lpfnWndProc = quietProc;
        wc.lpszClassName = kClass;
        ASSERT_NE(RegisterClassA(&wc), 0);
    }
};

TEST_F(UserNoThrow, EntryPointsFailWithTheLastErrorWhenMemoryRunsOut)
{
    const EntryPointCase cases[] = {
        {"RegisterClassA",
         [] {
             WNDCLASSA wc{};
             wc.lpfnWndProc = quietProc;
             wc.lpszClassName = kOtherClass;
             return RegisterClassA(&wc) == 0;
         }},
        {"CreateWindowExA",
         [] {
             return CreateWindowExA(0, kClass, "a window name longer than a short string", 0, 0, 0,
                                    0, 0, nullptr, nullptr, nullptr, nullptr) == nullptr;
         }},
        {"FindWindowA",
         [] { return FindWindowA(kClass, "a window name longer than a short string") == nullptr; }},
        {"w32SpyWindows",
         [] {
             errno = 0;
             return w32SpyWindows(nullptr, 0) == -1 && errno == ENOMEM;
         }},
    };
    for (const EntryPointCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        bool failed = false;
        t_allocationsLeft = 0;
        try {
            failed = c.failed();
        } catch (...) {
            t_allocationsLeft = -1;
            ADD_FAILURE() << "an exception left the call";
            continue;
        }
        t_allocationsLeft = -1;
        EXPECT_TRUE(failed);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    }
}

TEST_F(UserNoThrow, CreatingAWindowFailsCleanlyWhereverMemoryRunsOut)
{
    // Each round lets one more allocation through, until the window is made:
    // every place inside CreateWindowExA that allocates fails once. Each
    // failure is reported, and leaves the layer able to make and find the
    // next window (no lock kept, no slot or quota kept for nothing).
    HWND made = nullptr;
    long round = 0;
    for (; round < 10000 && !made; ++round) {
        SetLastError(0);
        t_allocationsLeft = round;
        try {
            made = CreateWindowExA(0, kClass, "made at last", 0, 0, 0, 0, 0, nullptr, nullptr,
                                   nullptr, nullptr);
        } catch (...) {
            t_allocationsLeft = -1;
            FAIL() << "an exception left CreateWindowExA at allocation " << round;
        }
        t_allocationsLeft = -1;
        if (!made) {
            ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY))
                << "at allocation " << round;
        }
    }
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(FindWindowA(kClass, "made at last"), made);
    EXPECT_TRUE(DestroyWindow(made));
    HWND next = CreateWindowExA(0, kClass, "next", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(FindWindowA(kClass, "next"), next);
    EXPECT_TRUE(DestroyWindow(next));
}

} // namespace
