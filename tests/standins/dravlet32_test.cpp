// dravlet32: infoHwnd finds the driver window of a device by its agreed
// class and name.
#include <gtest/gtest.h>

#include "dravlet32.h"
#include "infodriver_window_name.h"
#include "za_test/fake_driver.h"

namespace {

TEST(Dravlet32, InfoHwndFindsTheWindowOfTheDevice)
{
    // A window with a driver's name but another class.
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "someOtherClass";
    RegisterClassA(&windowClass);
    char name[INFODRIVER_WINDOW_NAME_SIZE];
    const HWND wrongClass = CreateWindowExA(0, "someOtherClass", infodriverWindowName(name, 8), 0,
                                            0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    za_test::FakeDriver seven(7), twelve(12);
    ASSERT_NE(seven.window(), nullptr);
    ASSERT_NE(twelve.window(), nullptr);
    ASSERT_NE(wrongClass, nullptr);

    const HMODULE library = LoadLibraryA("dravlet32.dll");
    ASSERT_NE(library, nullptr);
    const auto lookUp = reinterpret_cast<InfoHwndFunction>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(library, "infoHwnd")));
    ASSERT_NE(lookUp, nullptr);

    EXPECT_EQ(lookUp(7), seven.window());
    EXPECT_EQ(lookUp(12), twelve.window());
    EXPECT_EQ(lookUp(8), nullptr); // only the agreed class counts
    EXPECT_EQ(lookUp(1), nullptr); // no driver of that device
    EXPECT_EQ(lookUp(-7), nullptr);
    seven.destroy();
    EXPECT_EQ(lookUp(7), nullptr);

    FreeLibrary(library);
    DestroyWindow(wrongClass);
}

TEST(Dravlet32, WindowNamesHaveRoomForEveryDevice)
{
    char name[INFODRIVER_WINDOW_NAME_SIZE];
    EXPECT_STREQ(infodriverWindowName(name, 3), "infodriver device 3");
    EXPECT_STREQ(infodriverWindowName(name, -2147483647 - 1), "infodriver device -2147483648");
}

} // namespace
