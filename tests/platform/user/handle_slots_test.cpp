// Windows made while no station could be used have handles unique within
// the process; when the process later joins a station, the station's
// allocation must not hand one of their slots to a new window, or the new
// window would take the old one's place in the process's table.
#include "za_test/scoped_env.h"
#include "za_test/station.h"

#include <w32layer.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

namespace {

using za_test::PrivateStation;
using za_test::ScopedEnv;

// Answers WM_USER with the window's own user data: which window ran it.
LRESULT CALLBACK whoProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return m == WM_USER ? GetWindowLongPtrA(h, GWLP_USERDATA) : DefWindowProcA(h, m, w, l);
}

void ignoreText(const char *, void *) {}

HWND makeWindow(const std::string &name, LONG_PTR id)
{
    HWND w = CreateWindowExA(0, "HandleSlotsClass", name.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr,
                             nullptr, nullptr);
    if (w)
        SetWindowLongPtrA(w, GWLP_USERDATA, id);
    return w;
}

TEST(StationHandles, WindowsMadeBeforeJoiningAStationKeepTheirSlots)
{
    PrivateStation station; // usable, named by W32_STATION once `refused` ends
    WNDCLASSA wc{};
    wc.lpfnWndProc = whoProc;
    wc.lpszClassName = "HandleSlotsClass";
    ASSERT_NE(RegisterClassA(&wc), 0);

    std::vector<HWND> before;
    {
        std::string open = station.path() + "/open";
        ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
        ASSERT_EQ(chmod(open.c_str(), 0777), 0); // refused: open to other users
        ScopedEnv refused("W32_STATION", open.c_str());
        w32SetDebugSink(ignoreText, nullptr, 1);
        for (int i = 0; i < 3; ++i)
            before.push_back(makeWindow("before " + std::to_string(i), 100 + i));
        w32SetDebugSink(nullptr, nullptr, 0);
    }
    std::vector<HWND> after;
    for (int i = 0; i < 3; ++i)
        after.push_back(makeWindow("after " + std::to_string(i), 200 + i));

    std::set<uintptr_t> slots;
    for (const std::vector<HWND> *list : {&before, &after})
        for (HWND w : *list) {
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(slots.insert(reinterpret_cast<uintptr_t>(w) & 0xFFFF).second)
                << "two windows share the slot of " << w;
        }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(SendMessageA(before[i], WM_USER, 0, 0), 100 + i);
        EXPECT_EQ(SendMessageA(after[i], WM_USER, 0, 0), 200 + i);
        EXPECT_EQ(FindWindowA("HandleSlotsClass", ("before " + std::to_string(i)).c_str()),
                  before[i]);
        EXPECT_EQ(FindWindowA("HandleSlotsClass", ("after " + std::to_string(i)).c_str()), after[i]);
    }
    for (const std::vector<HWND> *list : {&before, &after})
        for (HWND w : *list)
            EXPECT_TRUE(DestroyWindow(w));
}

} // namespace
