// Classes and windows within one process.
#include <w32layer.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One record per message of any kind that reaches recordingProc.
struct Seen {
    HWND hwnd;
    UINT msg;
    LPVOID createParam; // from the CREATESTRUCT of WM_NCCREATE / WM_CREATE
};
std::vector<Seen> g_seen;

// Records every message, creation ones included, taking lpCreateParams from the CREATESTRUCTA of
// WM_NCCREATE and WM_CREATE. WM_USER + 1 answers wParam + lParam, so 40 and 2 give 42.
LRESULT CALLBACK recordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LPVOID param = nullptr;
    if (msg == WM_NCCREATE || msg == WM_CREATE)
        param = reinterpret_cast<CREATESTRUCTA *>(lParam)->lpCreateParams;
    g_seen.push_back({hwnd, msg, param});
    if (msg == WM_USER + 1)
        return static_cast<LRESULT>(wParam + static_cast<WPARAM>(lParam));
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A module base: 64 KiB aligned, as instances are compared by their high bits.
const HINSTANCE kInstance = reinterpret_cast<HINSTANCE>(0x12340000);

// Registers a class under kInstance with two pointer-sized extra slots per window. TearDown
// destroys every window still alive and expects the unregister to succeed, which it can only do
// once no window of the class is left.
class LocalWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_seen.clear();
        WNDCLASSA wc{};
        wc.lpfnWndProc = recordingProc;
        // Two slots: offset 0 and offset sizeof(LONG_PTR). WindowLongs tests the bytes just past
        // them.
        wc.cbWndExtra = 2 * sizeof(LONG_PTR);
        wc.lpszClassName = "LocalTestClass";
        wc.hInstance = kInstance;
        atom_ = RegisterClassA(&wc);
        ASSERT_NE(atom_, 0);
    }
    void TearDown() override
    {
        for (HWND w : created_)
            if (IsWindow(w))
                DestroyWindow(w);
        EXPECT_TRUE(UnregisterClassA("LocalTestClass", kInstance));
    }
    HWND create(HWND parent, LPVOID param = nullptr, const char *name = "w")
    {
        HWND w = CreateWindowExA(0, "LocalTestClass", name, 0, 0, 0, 0, 0, parent, nullptr,
                                 kInstance, param);
        // A null result from a failed create is recorded too; AProcessHasAQuotaOfWindows reads it
        // as created_.back().
        created_.push_back(w);
        return w;
    }
    ATOM atom_ = 0;
    std::vector<HWND> created_;
};

TEST_F(LocalWindows, ClassRegistrationRules)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = "localtestclass"; // names compare without case
    wc.hInstance = kInstance;
    SetLastError(0);
    EXPECT_EQ(RegisterClassA(&wc), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

    HWND w = create(HWND_MESSAGE);
    ASSERT_NE(w, nullptr);
    // A class that still has a window cannot be unregistered.
    EXPECT_FALSE(UnregisterClassA("LocalTestClass", kInstance));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    // Classes are per instance: another instance's name is not this class;
    // a value within the same 64 KiB is the same instance.
    EXPECT_FALSE(UnregisterClassA("LocalTestClass", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
    // 0x1234BEEF shares its high 16 bits with kInstance, so it names this class: the refusal is
    // for the live window, not for a missing class.
    EXPECT_FALSE(UnregisterClassA("LocalTestClass", reinterpret_cast<HINSTANCE>(0x1234BEEF)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    EXPECT_TRUE(DestroyWindow(w));

    EXPECT_FALSE(UnregisterClassA("NoSuchClass", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));

    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                              nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));

    // The atom stands for the name.
    HWND byAtom = CreateWindowExA(0, MAKEINTRESOURCEA(atom_), "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, nullptr, nullptr);
    // Recorded so that TearDown destroys it before the class is unregistered.
    created_.push_back(byAtom);
    EXPECT_NE(byAtom, nullptr);

    EXPECT_EQ(RegisterClassA(nullptr), 0);
}

TEST_F(LocalWindows, CreationMessagesCarryTheParameter)
{
    int marker = 0;
    HWND w = create(HWND_MESSAGE, &marker);
    ASSERT_NE(w, nullptr);
    // Exactly two messages reach the procedure during creation, in this order, each carrying the
    // parameter.
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].msg, static_cast<UINT>(WM_NCCREATE));
    EXPECT_EQ(g_seen[1].msg, static_cast<UINT>(WM_CREATE));
    for (const Seen &s : g_seen) {
        EXPECT_EQ(s.hwnd, w);
        EXPECT_EQ(s.createParam, &marker);
    }
}

TEST_F(LocalWindows, DestroySendsDestroyThenNcDestroy)
{
    HWND w = create(nullptr);
    // Clears the creation messages, so only the destruction ones are counted.
    g_seen.clear();
    EXPECT_TRUE(DestroyWindow(w));
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].msg, static_cast<UINT>(WM_DESTROY));
    EXPECT_EQ(g_seen[1].msg, static_cast<UINT>(WM_NCDESTROY));
    EXPECT_FALSE(IsWindow(w));
    // Destroying a second time, and sending to the dead handle, both fail with
    // ERROR_INVALID_WINDOW_HANDLE; the send returns 0.
    EXPECT_FALSE(DestroyWindow(w));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    SetLastError(0);
    EXPECT_EQ(SendMessageA(w, WM_USER + 1, 1, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(LocalWindows, HandleValuesAndTheirShortForms)
{
    // These low 16-bit values must never appear in a window handle.
    const uintptr_t reserved[] = {0, 0xFFFF, 0xFFFD};
    for (int i = 0; i < 50; ++i) {
        // Alternates top-level and message-only windows, so both kinds are checked.
        HWND w = create(i % 2 ? nullptr : HWND_MESSAGE);
        ASSERT_NE(w, nullptr);
        uintptr_t v = reinterpret_cast<uintptr_t>(w);
        EXPECT_LE(v, 0xFFFFFFFFu);
        for (uintptr_t r : reserved)
            EXPECT_NE(v & 0xFFFF, r);
        uint32_t v32 = static_cast<uint32_t>(v);
        // The 16-bit form and a sign-extended 32-bit form name the same window.
        HWND shortForm = reinterpret_cast<HWND>(static_cast<uintptr_t>(v32 & 0xFFFF));
        // With v32 = 0x0001ABCD, the short form is 0xABCD and the sign-extended form is 0x1ABCD;
        // proc answers 40 + 2 and 40 + 3 through them.
        HWND signExtended = reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<int32_t>(v32)));
        EXPECT_EQ(SendMessageA(shortForm, WM_USER + 1, 40, 2), 42);
        EXPECT_EQ(SendMessageA(signExtended, WM_USER + 1, 40, 3), 43);
        EXPECT_TRUE(IsWindow(shortForm));
    }
    // Handles of live windows differ in their low 16 bits.
    std::vector<uintptr_t> lows;
    for (HWND w : created_)
        lows.push_back(reinterpret_cast<uintptr_t>(w) & 0xFFFF);
    std::sort(lows.begin(), lows.end());
    // After sorting, two equal neighbours would mean two windows share a low word; end() means
    // none do.
    EXPECT_EQ(std::adjacent_find(lows.begin(), lows.end()), lows.end());
}

TEST_F(LocalWindows, FreedHandlesAreNotReusedSoon)
{
    HWND first = create(HWND_MESSAGE);
    uintptr_t low = reinterpret_cast<uintptr_t>(first) & 0xFFFF;
    ASSERT_TRUE(DestroyWindow(first));
    HWND stale = reinterpret_cast<HWND>(low);
    // Over 300 create-and-destroy rounds, the freed low word is never handed out again, so the
    // stale short handle stays invalid.
    for (int i = 0; i < 300; ++i) {
        HWND w = create(HWND_MESSAGE);
        EXPECT_NE(reinterpret_cast<uintptr_t>(w) & 0xFFFF, low);
        DestroyWindow(w);
    }
    EXPECT_FALSE(IsWindow(stale));
    EXPECT_EQ(SendMessageA(stale, WM_USER + 1, 1, 1), 0);
}

TEST_F(LocalWindows, WindowLongs)
{
    HWND w = create(HWND_MESSAGE);
    // Extra bytes start zeroed; Set returns the previous value.
    EXPECT_EQ(GetWindowLongPtrA(w, 0), 0);
    int object = 0;
    EXPECT_EQ(SetWindowLongPtrA(w, 0, reinterpret_cast<LONG_PTR>(&object)), 0);
    EXPECT_EQ(GetWindowLongPtrA(w, 0), reinterpret_cast<LONG_PTR>(&object));
    // The second slot, at offset sizeof(LONG_PTR), read and written through the 32-bit accessors.
    EXPECT_EQ(SetWindowLongA(w, sizeof(LONG_PTR), 77), 0);
    EXPECT_EQ(GetWindowLongA(w, sizeof(LONG_PTR)), 77);
    EXPECT_EQ(SetWindowLongA(w, sizeof(LONG_PTR), -5), 77);
    EXPECT_EQ(GetWindowLongA(w, sizeof(LONG_PTR)), -5);

    // Past the class's extra bytes: 0 and ERROR_INVALID_INDEX, nothing written.
    struct {
        int index;
        bool pointerSized;
    } outside[] = {{static_cast<int>(2 * sizeof(LONG_PTR)), false},
                   {static_cast<int>(2 * sizeof(LONG_PTR) - 3), false},
                   {static_cast<int>(sizeof(LONG_PTR) + 1), true},
                   {-100, false}};
    for (auto &c : outside) {
        SetLastError(0);
        LONG_PTR got = c.pointerSized ? SetWindowLongPtrA(w, c.index, 9)
                                      : SetWindowLongA(w, c.index, 9);
        EXPECT_EQ(got, 0) << c.index;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX)) << c.index;
    }
    // The refused writes left the second slot as it was.
    EXPECT_EQ(GetWindowLongA(w, sizeof(LONG_PTR)), -5);

    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_HINSTANCE), reinterpret_cast<LONG_PTR>(kInstance));
    // A 32-bit accessor refuses a pointer-sized index where pointers are
    // wider, rather than cut the value.
    SetLastError(0);
    if (sizeof(LONG_PTR) > sizeof(LONG)) {
        EXPECT_EQ(GetWindowLongA(w, GWL_HINSTANCE), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    } else {
        EXPECT_EQ(GetWindowLongA(w, GWL_HINSTANCE), 0x1234);
    }
    EXPECT_EQ(SetWindowLongPtrA(w, GWLP_USERDATA, 5), 0);
    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), 5);
    // GWLP_WNDPROC gives back the class's procedure.
    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(recordingProc));

    SetLastError(0);
    EXPECT_EQ(GetWindowLongA(reinterpret_cast<HWND>(0x7FFF1234), 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(LocalWindows, ClassNameIsCutToTheBuffer)
{
    HWND w = create(HWND_MESSAGE);
    char buf[64];
    // The result is the name's length without the terminator: "LocalTestClass" has 14 characters.
    EXPECT_EQ(GetClassNameA(w, buf, sizeof buf), 14);
    EXPECT_STREQ(buf, "LocalTestClass");
    memset(buf, 'x', sizeof buf);
    // A 6-byte buffer takes 5 characters plus the terminator; byte 6 keeps its 'x'.
    EXPECT_EQ(GetClassNameA(w, buf, 6), 5);
    EXPECT_STREQ(buf, "Local");
    EXPECT_EQ(buf[6], 'x');
    // A zero size, a null buffer and an unknown window each give 0.
    EXPECT_EQ(GetClassNameA(w, buf, 0), 0);
    EXPECT_EQ(GetClassNameA(w, nullptr, 10), 0);
    EXPECT_EQ(GetClassNameA(reinterpret_cast<HWND>(0x7FFF1234), buf, sizeof buf), 0);
}

// Top-level windows first, the newest first; then message-only windows;
// never children.
TEST_F(LocalWindows, FindWindowSeesTopLevelThenMessageOnlyWindows)
{
    // Two top-level windows share a title, as does a message-only window made after the child. The
    // child has its own title, so a search for it would succeed if children were searched.
    HWND hidden = create(HWND_MESSAGE, nullptr, "Hidden One");
    HWND older = create(nullptr, nullptr, "Find Me");
    HWND top = create(nullptr, nullptr, "Find Me");
    HWND child = CreateWindowExA(0, "LocalTestClass", "A Child", WS_CHILD, 0, 0, 0, 0, top, nullptr,
                                 kInstance, nullptr);
    ASSERT_NE(child, nullptr);
    created_.push_back(child);
    create(HWND_MESSAGE, nullptr, "Find Me");
    EXPECT_EQ(FindWindowA("LocalTestClass", "Find Me"), top);
    // Both the class name and the title are matched without regard to case.
    EXPECT_EQ(FindWindowA("localtestclass", "find me"), top);
    EXPECT_EQ(FindWindowA(nullptr, "Find Me"), top);
    EXPECT_EQ(FindWindowA(nullptr, "Hidden One"), hidden);
    EXPECT_EQ(FindWindowA(nullptr, "A Child"), nullptr);
    EXPECT_EQ(FindWindowA("OtherClass", nullptr), nullptr);
    DestroyWindow(top);
    // With the newest top-level window gone, the older one is found before the message-only "Find
    // Me".
    EXPECT_EQ(FindWindowA(nullptr, "Find Me"), older);
}

TEST_F(LocalWindows, AProcessHasAQuotaOfWindows)
{
    constexpr size_t kQuota = 10000;
    SetLastError(0);
    // Bounded a little past the quota: a process without one would go on.
    while (created_.size() < kQuota + 50 && create(HWND_MESSAGE))
        ;
    EXPECT_EQ(created_.back(), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_USER_HANDLES));
    // This process has no other windows now.
    EXPECT_EQ(created_.size() - 1, kQuota);
    // A destroyed window makes room for one more.
    ASSERT_TRUE(DestroyWindow(created_.front()));
    // Destroying one window frees exactly one place: the first create succeeds and the next is
    // refused again.
    EXPECT_NE(create(nullptr), nullptr);
    EXPECT_EQ(create(nullptr), nullptr);
}

TEST_F(LocalWindows, CloseReachesDestroyThroughTheDefaultProcedure)
{
    HWND w = create(HWND_MESSAGE);
    // DefWindowProcA handles WM_CLOSE by destroying the window.
    SendMessageA(w, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(w));
}

} // namespace
