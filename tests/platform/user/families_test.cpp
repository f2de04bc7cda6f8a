// Families of windows within one process: what DestroyWindow takes along
// when procedures interfere, deep families, and style changes that a
// procedure adjusts or that reach another thread.
#include <windows.h>

#include <gtest/gtest.h>

#include "za_test/pump.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace {

// What each window got, and what it does on WM_DESTROY.
std::map<HWND, std::vector<UINT>> g_got;
std::map<HWND, std::function<void()>> g_onDestroy;
std::atomic<int> g_ncDestroys{0};
DWORD g_addOnChanging = 0;
std::vector<std::pair<UINT, STYLESTRUCT>> g_styleMessages;
std::atomic<std::thread::id> g_styleThread;
std::atomic<bool> g_holdStyleChanging{false};

LRESULT CALLBACK familyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_DESTROY:
    case WM_NCDESTROY: {
        g_got[hwnd].push_back(msg);
        if (msg == WM_NCDESTROY)
            ++g_ncDestroys;
        auto action = g_onDestroy.find(hwnd);
        if (msg == WM_DESTROY && action != g_onDestroy.end())
            action->second();
        return 0;
    }
    case WM_STYLECHANGING:
    case WM_STYLECHANGED: {
        auto *change = reinterpret_cast<STYLESTRUCT *>(lParam);
        if (msg == WM_STYLECHANGING && g_holdStyleChanging)
            za_test::pollUntil([] { return !g_holdStyleChanging; }, 20000);
        if (msg == WM_STYLECHANGING)
            change->styleNew |= g_addOnChanging;
        g_styleMessages.emplace_back(msg, *change);
        g_styleThread = std::this_thread::get_id();
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

// The windows of the table only count messages: deep families would make
// the map above large.
LRESULT CALLBACK countingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_NCDESTROY)
        ++g_ncDestroys;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class Families : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_got.clear();
        g_onDestroy.clear();
        g_ncDestroys = 0;
        g_addOnChanging = 0;
        g_styleMessages.clear();
        for (auto [name, proc] : {std::pair<const char *, WNDPROC>{"FamilyClass", familyProc},
                                  {"CountingClass", countingProc}}) {
            WNDCLASSA wc{};
            wc.lpfnWndProc = proc;
            wc.lpszClassName = name;
            ASSERT_NE(RegisterClassA(&wc), 0);
        }
    }
    void TearDown() override
    {
        EXPECT_TRUE(UnregisterClassA("FamilyClass", nullptr));
        EXPECT_TRUE(UnregisterClassA("CountingClass", nullptr));
    }
    static HWND make(DWORD style, HWND parent, const char *cls = "FamilyClass")
    {
        return CreateWindowExA(0, cls, "", style, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
    }
};

// Procedures that destroy windows of the family themselves, or add a child
// while the family goes: every window gets WM_DESTROY at most once and
// WM_NCDESTROY exactly once, and none is left behind.
TEST_F(Families, ProceduresThatInterfereLeaveNothingBehind)
{
    HWND top = make(WS_OVERLAPPEDWINDOW, nullptr);
    HWND child1 = make(WS_CHILD, top);
    HWND child2 = make(WS_CHILD, top);
    HWND grandchild = make(WS_CHILD, child1);
    HWND owned = make(WS_POPUP, top);
    HWND late = nullptr;
    ASSERT_TRUE(top && child1 && child2 && grandchild && owned);
    // The parent destroys its second child while it goes; the grandchild
    // asks for the whole family again and adds a child to its parent,
    // whose children have had their WM_DESTROY by then.
    g_onDestroy[top] = [&] { EXPECT_TRUE(DestroyWindow(child2)); };
    g_onDestroy[grandchild] = [&] {
        EXPECT_TRUE(DestroyWindow(top));
        late = make(WS_CHILD, child1);
    };
    // The owned window, destroyed first, tries its owner: already going.
    g_onDestroy[owned] = [&] { EXPECT_TRUE(DestroyWindow(top)); };

    EXPECT_TRUE(DestroyWindow(top));
    ASSERT_NE(late, nullptr);
    for (HWND w : {top, child1, child2, grandchild, owned, late}) {
        EXPECT_FALSE(IsWindow(w));
        const std::vector<UINT> &got = g_got[w];
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), UINT(WM_NCDESTROY));
        EXPECT_LE(got.size(), 2u);
        EXPECT_EQ(std::count(got.begin(), got.end(), UINT(WM_NCDESTROY)), 1);
    }
    // The window made during the family's WM_DESTROY had no WM_DESTROY of
    // its own to miss: it was not there when they went out.
    EXPECT_EQ(g_got[late], std::vector<UINT>{WM_NCDESTROY});
}

// A family as deep as the window quota allows goes without recursion: the
// thread doing it has a small stack (a recursive walk over 3000 levels
// would need far more).
TEST_F(Families, DeepFamiliesNeedNoDeepStack)
{
    constexpr int kDepth = 3000;
    struct Work {
        int created = 0;
        bool destroyed = false;
        bool allGone = false;
    } work;
    auto run = [](void *arg) -> void * {
        auto &w = *static_cast<Work *>(arg);
        HWND top = make(WS_OVERLAPPEDWINDOW, nullptr, "CountingClass");
        std::vector<HWND> all{top};
        HWND child = top, owned = top;
        for (int i = 0; i < kDepth && child && owned; ++i) {
            child = make(WS_CHILD, child, "CountingClass");
            owned = make(WS_POPUP, owned, "CountingClass"); // owned by the one before
            all.push_back(child);
            all.push_back(owned);
        }
        w.created = static_cast<int>(all.size());
        w.destroyed = DestroyWindow(top) != FALSE;
        w.allGone = std::none_of(all.begin(), all.end(), [](HWND h) { return IsWindow(h); });
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(work.created, 1 + 2 * kDepth);
    EXPECT_TRUE(work.destroyed);
    EXPECT_TRUE(work.allGone);
    EXPECT_EQ(g_ncDestroys, work.created);
}

// WM_STYLECHANGING may change the value asked for; the rules apply after
// it, and WM_STYLECHANGED reports what was kept.
TEST_F(Families, StyleChangingMayAdjustTheValue)
{
    HWND w = make(WS_POPUP, nullptr);
    ASSERT_NE(w, nullptr);
    g_addOnChanging = WS_BORDER;
    EXPECT_EQ(SetWindowLongA(w, GWL_STYLE, LONG(WS_POPUP | WS_VISIBLE)),
              LONG(WS_POPUP | WS_CLIPSIBLINGS));
    const DWORD kept = WS_POPUP | WS_VISIBLE | WS_BORDER | WS_CLIPSIBLINGS;
    EXPECT_EQ(DWORD(GetWindowLongA(w, GWL_STYLE)), kept);
    ASSERT_EQ(g_styleMessages.size(), 2u);
    EXPECT_EQ(g_styleMessages[1].first, UINT(WM_STYLECHANGED));
    EXPECT_EQ(g_styleMessages[1].second.styleOld, DWORD(WS_POPUP | WS_CLIPSIBLINGS));
    EXPECT_EQ(g_styleMessages[1].second.styleNew, kept);
    // Through the pointer-wide accessor alike.
    g_styleMessages.clear();
    g_addOnChanging = 0;
    EXPECT_EQ(SetWindowLongPtrA(w, GWL_STYLE, LONG_PTR(WS_POPUP)), LONG_PTR(LONG(kept)));
    EXPECT_EQ(DWORD(GetWindowLongPtrA(w, GWL_STYLE)), DWORD(WS_POPUP | WS_CLIPSIBLINGS));
    EXPECT_EQ(g_styleMessages.size(), 2u);
    DestroyWindow(w);
}

// A style change of another thread's window runs its messages there.
TEST_F(Families, StyleMessagesRunOnTheWindowsThread)
{
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> done{false};
    std::thread owner([&] {
        window = make(WS_POPUP, nullptr);
        za_test::pumpUntil([&] { return done.load(); }, 20000);
        DestroyWindow(window);
    });
    ASSERT_TRUE(za_test::pollUntil([&] { return window.load() != nullptr; }, 10000));
    std::thread::id ownerId = owner.get_id();
    SetWindowLongA(window, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
    EXPECT_EQ(DWORD(GetWindowLongA(window, GWL_EXSTYLE)), DWORD(WS_EX_TOOLWINDOW));
    EXPECT_EQ(g_styleThread.load(), ownerId);
    done = true;
    owner.join();
    EXPECT_EQ(g_styleMessages.size(), 2u);
}

// A window of another thread that holds WM_STYLECHANGING past the bound:
// the caller goes on after it with the value it asked for, and the late
// procedure changes a copy, not the caller's long-gone structure.
TEST_F(Families, AStyleChangeWaitsForAnotherThreadWithinItsBound)
{
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> done{false};
    std::thread owner([&] {
        window = make(WS_POPUP, nullptr);
        za_test::pumpUntil([&] { return done.load(); }, 30000);
        DestroyWindow(window);
    });
    ASSERT_TRUE(za_test::pollUntil([&] { return window.load() != nullptr; }, 10000));
    g_holdStyleChanging = true;
    g_addOnChanging = WS_BORDER;
    EXPECT_EQ(SetWindowLongA(window, GWL_STYLE, LONG(WS_POPUP | WS_VISIBLE)),
              LONG(WS_POPUP | WS_CLIPSIBLINGS));
    EXPECT_EQ(DWORD(GetWindowLongA(window, GWL_STYLE)),
              DWORD(WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS));
    // Whatever this thread's stack holds now, the late procedure does not
    // write there.
    volatile char scribble[256];
    for (auto &c : scribble)
        c = 0x5a;
    g_holdStyleChanging = false;
    done = true;
    owner.join();
    for (auto &c : scribble)
        EXPECT_EQ(c, 0x5a);
}

} // namespace
