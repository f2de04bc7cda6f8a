// dravlet32: infoHwnd finds the driver window of a device by its agreed
// class and name.
#include <gtest/gtest.h>

#include "dravlet32.h"
#include "infodriver_window_name.h"

namespace {

HWND createDriverWindow(int device, const char *className = INFODRIVER_WINDOW_CLASS,
                        HWND parent = nullptr)
{
    char name[INFODRIVER_WINDOW_NAME_SIZE];
    return CreateWindowExA(0, className, infodriverWindowName(name, device), 0, 0, 0, 0, 0, parent,
                           nullptr, nullptr, nullptr);
}

TEST(Dravlet32, InfoHwndFindsTheWindowOfTheDevice)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = INFODRIVER_WINDOW_CLASS;
    RegisterClassA(&windowClass);
    windowClass.lpszClassName = "someOtherClass";
    RegisterClassA(&windowClass);
    const HWND seven = createDriverWindow(7);
    const HWND twelve = createDriverWindow(12);
    const HWND wrongClass = createDriverWindow(8, "someOtherClass");
    ASSERT_NE(seven, nullptr);
    ASSERT_NE(twelve, nullptr);
    ASSERT_NE(wrongClass, nullptr);

    const HMODULE library = LoadLibraryA("dravlet32.dll");
    ASSERT_NE(library, nullptr);
    const auto lookUp = reinterpret_cast<InfoHwndFunction>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(library, "infoHwnd")));
    ASSERT_NE(lookUp, nullptr);

    EXPECT_EQ(lookUp(7), seven);
    EXPECT_EQ(lookUp(12), twelve);
    EXPECT_EQ(lookUp(8), nullptr); // only the agreed class counts
    EXPECT_EQ(lookUp(1), nullptr); // no driver of that device
    EXPECT_EQ(lookUp(-7), nullptr);
    DestroyWindow(seven);
    EXPECT_EQ(lookUp(7), nullptr);

    FreeLibrary(library);
    DestroyWindow(twelve);
    DestroyWindow(wrongClass);
}

TEST(Dravlet32, WindowNamesHaveRoomForEveryDevice)
{
    char name[INFODRIVER_WINDOW_NAME_SIZE];
    EXPECT_STREQ(infodriverWindowName(name, 3), "infodriver device 3");
    EXPECT_STREQ(infodriverWindowName(name, -2147483647 - 1), "infodriver device -2147483648");
}

} // namespace
