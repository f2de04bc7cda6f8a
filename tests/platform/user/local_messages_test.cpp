// Sent and posted messages within one process, and the event-loop hook.
#include <w32layer.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "za_test/pump.h"
#include "za_test/scoped_env.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// One record per application message that proc saw. inSend holds InSendMessage's answer at that
// moment, so a send from another thread (TRUE) can be told apart from a direct call or a
// dispatched post (FALSE).
struct Got {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    BOOL inSend;
};
// proc fills this on whichever thread runs it, including IdleOwner threads. Tests read it only on
// their own thread, or after IdleOwner::finish has joined the owner. SetUp clears it.
std::vector<Got> g_got;

// Records only messages at or above WM_USER and answers (msg - WM_USER) * 1000 + wParam, so
// WM_USER + 2 with wParam 7 gives 2007. Lower messages, creation ones included, go to
// DefWindowProcA unrecorded and never show up in g_got.
LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg >= WM_USER) {
        g_got.push_back({msg, wParam, lParam, InSendMessage()});
        // The new post lands in the queue while w32DispatchPending is still running;
        // EventFdIsReadableExactlyWhileAPostWaits counts on it being left for the next round.
        if (msg == WM_USER + 9) // posts again from inside the dispatch
            PostMessageA(hwnd, WM_USER + 10, 0, 0);
        return static_cast<LRESULT>(msg - WM_USER) * 1000 + static_cast<LRESULT>(wParam);
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A zero time-out makes poll report the descriptor's state at this instant without blocking. With
// one descriptor, a result of 1 means it is readable.
bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// Each test gets a fresh class and a message-only window owned by the test thread. The class has
// to be unregistered in TearDown, or the next SetUp's RegisterClassA would fail.
class LocalMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_got.clear();
        WNDCLASSA wc{};
        wc.lpfnWndProc = proc;
        wc.lpszClassName = "LocalMsgClass";
        ASSERT_NE(RegisterClassA(&wc), 0);
        window_ = CreateWindowExA(0, "LocalMsgClass", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        // Anything already waiting is dispatched now, so counts and readiness checks in the test
        // see only its own messages.
        w32DispatchPending(); // start from a quiet queue
    }
    void TearDown() override
    {
        // Some tests destroy the window themselves, so it is checked first.
        if (IsWindow(window_))
            DestroyWindow(window_);
        UnregisterClassA("LocalMsgClass", nullptr);
        MSG m;
        // Takes out posts that a test left without dispatching them, such as a full quota or the
        // thread message in the quota test, so none reach the next test.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    HWND window_ = nullptr;
};

TEST_F(LocalMessages, SameThreadSendIsADirectCall)
{
    // A same-thread send calls proc directly: (2 * 1000) + 7 = 2007, and InSendMessage is FALSE.
    EXPECT_EQ(SendMessageA(window_, WM_USER + 2, 7, 0), 2007);
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_FALSE(g_got[0].inSend);
    DWORD_PTR result = 0;
    // On success SendMessageTimeoutA returns 1 and stores proc's answer, 3 * 1000 + 1, in result.
    EXPECT_EQ(SendMessageTimeoutA(window_, WM_USER + 3, 1, 0, SMTO_ABORTIFHUNG, 100, &result), 1);
    EXPECT_EQ(result, 3001u);
}

TEST_F(LocalMessages, PostedMessagesComeOutInOrderThroughTheLoop)
{
    for (WPARAM i = 1; i <= 3; ++i)
        EXPECT_TRUE(PostMessageA(window_, WM_USER + 1, i, 0));
    // The quit is asked for after the three posts. GetMessageA returns 0 once it reaches WM_QUIT,
    // so the loop sees exactly the three posts, and m is left holding WM_QUIT with exit code 5.
    PostQuitMessage(5);
    MSG m;
    std::vector<WPARAM> order;
    while (GetMessageA(&m, nullptr, 0, 0)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
        order.push_back(m.wParam);
    }
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_EQ(order, (std::vector<WPARAM>{1, 2, 3}));
    ASSERT_EQ(g_got.size(), 3u);
    EXPECT_FALSE(g_got[0].inSend);
}

TEST_F(LocalMessages, PeekFiltersAndLeavesOrRemoves)
{
    PostMessageA(window_, WM_USER + 1, 1, 0);
    PostMessageA(nullptr, WM_USER + 2, 2, 0); // a thread message
    PostMessageA(window_, WM_USER + 3, 3, 0);
    MSG m;
    // Each row is one PeekMessageA call on the same queue, run in order, so each result depends on
    // what earlier rows left or removed. A range of WM_USER + 3 skips past +1. A filter of -1
    // matches only the thread message. A window filter never sees the thread message. The removals
    // then take +1 and +3, and finally the thread message, until the queue is empty.
    struct {
        HWND filter;
        UINT lo, hi, remove;
        BOOL found;
        UINT msg;
    } rows[] = {
        {nullptr, WM_USER + 3, WM_USER + 3, PM_NOREMOVE, TRUE, WM_USER + 3},
        {reinterpret_cast<HWND>(-1), 0, 0, PM_NOREMOVE, TRUE, WM_USER + 2},
        {window_, WM_USER + 2, WM_USER + 2, PM_NOREMOVE, FALSE, 0},
        {window_, 0, 0, PM_REMOVE, TRUE, WM_USER + 1},
        {window_, 0, 0, PM_REMOVE, TRUE, WM_USER + 3},
        {window_, 0, 0, PM_REMOVE, FALSE, 0},
        {nullptr, 0, 0, PM_REMOVE, TRUE, WM_USER + 2},
        {nullptr, 0, 0, PM_REMOVE, FALSE, 0},
    };
    for (auto &r : rows) {
        // Labels a failing row with the message id it expected.
        SCOPED_TRACE(r.msg);
        ASSERT_EQ(PeekMessageA(&m, r.filter, r.lo, r.hi, r.remove), r.found);
        if (r.found) {
            EXPECT_EQ(m.message, r.msg);
        }
    }
    // A null MSG pointer makes PeekMessageA return FALSE.
    EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, PM_REMOVE));
    // An unknown window filter makes GetMessageA return -1, which differs from the 0 that means
    // WM_QUIT.
    EXPECT_EQ(GetMessageA(&m, reinterpret_cast<HWND>(0x7FFF1234), 0, 0), -1);
}

TEST_F(LocalMessages, PostsToADestroyedWindowAreDropped)
{
    PostMessageA(window_, WM_USER + 1, 1, 0);
    // Destroying the window drops its waiting post. Nothing is left to peek, and the event
    // descriptor does not stay readable for it.
    DestroyWindow(window_);
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessageA(window_, WM_USER + 1, 1, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(readable(w32EventFd()));
}

TEST_F(LocalMessages, EventFdIsReadableExactlyWhileAPostWaits)
{
    int fd = w32EventFd();
    EXPECT_FALSE(readable(fd));
    PostMessageA(window_, WM_USER + 1, 1, 0);
    PostMessageA(window_, WM_USER + 1, 2, 0);
    EXPECT_TRUE(readable(fd));
    EXPECT_TRUE(readable(fd)); // level, not edge: still readable until served
    // The return value counts the messages dispatched in this round.
    EXPECT_EQ(w32DispatchPending(), 2);
    EXPECT_FALSE(readable(fd));
    EXPECT_EQ(g_got.size(), 2u);

    // A message posted by a procedure during the dispatch waits for the next
    // round, and keeps the descriptor readable for it.
    PostMessageA(window_, WM_USER + 9, 0, 0);
    // Only WM_USER + 9 runs in this round. Its post of WM_USER + 10 stays queued, the descriptor
    // stays readable, and the next round dispatches it. The round after that finds nothing.
    EXPECT_EQ(w32DispatchPending(), 1);
    EXPECT_TRUE(readable(fd));
    EXPECT_EQ(w32DispatchPending(), 1);
    EXPECT_FALSE(readable(fd));
    EXPECT_EQ(w32DispatchPending(), 0);
}

TEST_F(LocalMessages, SendFromAnotherThreadWakesAndIsServedByTheOwner)
{
    int fd = w32EventFd();
    std::atomic<LRESULT> result{-1};
    // The other thread blocks in SendMessageA until this thread serves the send, which is why join
    // comes only after w32DispatchPending.
    std::thread other([&] { result = SendMessageA(window_, WM_USER + 4, 5, 0); });
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    // The waiting send counts as one dispatched message. proc runs here on the owner thread and
    // answers 4 * 1000 + 5 = 4005.
    EXPECT_EQ(w32DispatchPending(), 1);
    other.join();
    EXPECT_EQ(result.load(), 4005);
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_TRUE(g_got[0].inSend);
    EXPECT_FALSE(readable(fd));
}

TEST_F(LocalMessages, SendFromAnotherThreadIsServedInsideGetMessage)
{
    std::thread other([&] {
        SendMessageA(window_, WM_USER + 5, 1, 0);
        PostMessageA(window_, WM_USER + 6, 0, 0);
    });
    MSG m;
    // GetMessageA serves the incoming send inside itself without returning it. It then returns the
    // post, which the other thread makes only after the send came back. The post is never
    // dispatched, so g_got holds only the send.
    ASSERT_TRUE(GetMessageA(&m, nullptr, 0, 0));
    other.join();
    EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 6));
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_EQ(g_got[0].msg, static_cast<UINT>(WM_USER + 5));
}

TEST_F(LocalMessages, SendToAWindowOfAnEndedThreadFails)
{
    HWND orphan = nullptr;
    // The window's owner thread has ended by the time it is used, so no thread can serve a send to
    // it.
    std::thread([&] {
        orphan = CreateWindowExA(0, "LocalMsgClass", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 nullptr, nullptr);
    }).join();
    ASSERT_NE(orphan, nullptr);
    SetLastError(0);
    EXPECT_EQ(SendMessageA(orphan, WM_USER + 1, 1, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// A thread that owns a window and pumps only when told to.
class IdleOwner {
public:
    // The thread makes the window, flags created_, then waits for pump_ without touching its
    // queue, so sends and posts to its window pile up unserved. Once let go, it pumps until
    // GetMessageA returns 0 or -1, then destroys the window. The constructor waits at most 10 s
    // for created_.
    explicit IdleOwner(const char *className = "LocalMsgClass")
    {
        thread_ = std::thread([this, className] {
            window_ = CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      nullptr, nullptr);
            created_ = true;
            if (!window_)
                return;
            while (!pump_)
                usleep(1000);
            MSG m;
            while (GetMessageA(&m, nullptr, 0, 0) > 0)
                DispatchMessageA(&m);
            DestroyWindow(window_);
        });
        // A window that could not be made leaves window() null: the test
        // fails on it rather than waiting here for ever.
        za_test::pollUntil([this] { return created_.load(); }, 10000);
    }
    // finish can run more than once: after the first join, thread_ is no longer joinable and later
    // calls return at once.
    ~IdleOwner() { finish(); }
    HWND window() const { return window_; }
    // Lets it pump from now on.
    void pump() { pump_ = true; }
    // Lets it pump, asks it to quit (once its queue has room) and waits.
    void finish()
    {
        // Set before posting the quit: a thread still waiting on pump_ would never read WM_QUIT.
        pump_ = true;
        if (!thread_.joinable())
            return;
        // Retries the quit every 1 ms, up to 10000 times, while the post is refused. A queue
        // filled to its quota refuses posts until the now-pumping owner takes some. When window_
        // is null, the thread has already returned, so the loop is skipped and the join happens at
        // once.
        for (long long i = 0; i < 10000 && window_ && !PostMessageA(window_, WM_QUIT, 0, 0); ++i)
            usleep(1000);
        thread_.join();
    }

private:
    // Atomics, because the owner thread writes them while the test thread reads them.
    std::atomic<HWND> window_{nullptr};
    std::atomic<bool> pump_{false};
    std::atomic<bool> created_{false};
    std::thread thread_;
};

TEST_F(LocalMessages, SendTimeoutToAThreadThatDoesNotPump)
{
    IdleOwner owner;
    HWND theirs = owner.window();
    // Both flags time out the same way against a thread that is not pumping. result starts at 5 to
    // show the failed call sets it to 0.
    for (UINT flags : {SMTO_BLOCK, SMTO_NORMAL}) {
        DWORD_PTR result = 5;
        SetLastError(0);
        EXPECT_EQ(SendMessageTimeoutA(theirs, WM_USER + 2, 1, 0, flags, 100, &result), 0) << flags;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
        EXPECT_EQ(result, 0u);
    }
    owner.pump();
    DWORD_PTR result = 0;
    EXPECT_EQ(SendMessageTimeoutA(theirs, WM_USER + 2, 3, 0, SMTO_BLOCK, 10000, &result), 1);
    EXPECT_EQ(result, 2003u);
    // Joining the owner first means every message it will ever dispatch is already in g_got. Only
    // the send with wParam 3 arrived, so proc answered 2 * 1000 + 3.
    owner.finish();
    // The two that timed out before the owner took them were withdrawn.
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_EQ(g_got[0].wParam, 3u);
}

// copyProc writes this on the owner thread; tests read it only after finish has joined that
// thread.
std::vector<std::string> g_copies; // WM_COPYDATA texts, as the owner thread saw them
std::atomic<bool> g_copyStarted{false};
// Defaults to true so ATimedOutCopyDataIsWithdrawn never blocks.
// ACopyDataThatTimesOutWhileRunningStaysIntact sets it to false, to hold the procedure after it
// has started.
std::atomic<bool> g_copyMayRead{true}; // false: the procedure waits before reading

// Signals that it started, waits up to 10 s for permission, and only then copies cbData bytes from
// lpData. Because the read comes after the wait, a test can change and free the sender's buffer
// before the procedure looks at it.
LRESULT CALLBACK copyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COPYDATA) {
        g_copyStarted = true;
        za_test::pollUntil([] { return g_copyMayRead.load(); }, 10000);
        const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        g_copies.emplace_back(static_cast<const char *>(cds->lpData), cds->cbData);
        return 1;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A WM_COPYDATA that timed out before the owner thread took it is withdrawn,
// as on Windows: the owner never reads the sender's structure and data,
// which are gone and their memory used again by then.
TEST_F(LocalMessages, ATimedOutCopyDataIsWithdrawn)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = copyProc;
    wc.lpszClassName = "LocalCopyClass";
    ASSERT_NE(RegisterClassA(&wc), 0);
    g_copies.clear();
    IdleOwner owner("LocalCopyClass");
    HWND theirs = owner.window();
    {
        // Both live on the heap and are freed at the closing brace, so any later read of them
        // would reach freed memory.
        auto text = std::make_unique<std::string>(4096, 'a');
        auto cds = std::make_unique<COPYDATASTRUCT>();
        cds->cbData = static_cast<DWORD>(text->size());
        cds->lpData = text->data();
        DWORD_PTR result = 0;
        // The owner is not pumping yet, so the send can only time out after 50 ms.
        EXPECT_EQ(SendMessageTimeoutA(theirs, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(cds.get()),
                                      SMTO_BLOCK, 50, &result),
                  0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
        std::fill(text->begin(), text->end(), 'z'); // the sender reuses its buffer
    }                                               // ... and frees it
    owner.pump();
    DWORD_PTR result = 0;
    // dwData 0 and cbData 3, pointing at "end". This send succeeds once the owner pumps.
    COPYDATASTRUCT last{0, 3, const_cast<char *>("end")};
    EXPECT_EQ(SendMessageTimeoutA(theirs, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&last),
                                  SMTO_BLOCK, 10000, &result),
              1);
    owner.finish();
    // Only "end" arrived, so the timed-out copy never reached copyProc.
    ASSERT_EQ(g_copies.size(), 1u);
    EXPECT_EQ(g_copies[0], "end");
    UnregisterClassA("LocalCopyClass", nullptr);
}

// One that times out while its procedure runs is not withdrawn: the
// procedure reads on after the sender's structure and data are gone and
// their memory used again, and must still see what was sent.
TEST_F(LocalMessages, ACopyDataThatTimesOutWhileRunningStaysIntact)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = copyProc;
    wc.lpszClassName = "LocalCopyClass";
    ASSERT_NE(RegisterClassA(&wc), 0);
    g_copies.clear();
    // Both flags are reset because ATimedOutCopyDataIsWithdrawn may have left them in another
    // state.
    g_copyStarted = false;
    g_copyMayRead = false;
    IdleOwner owner("LocalCopyClass");
    // The owner pumps at once, so one of the sends below can reach copyProc.
    owner.pump();
    {
        auto text = std::make_unique<std::string>(4096, 'a');
        auto cds = std::make_unique<COPYDATASTRUCT>();
        cds->cbData = static_cast<DWORD>(text->size());
        cds->lpData = text->data();
        // Until one has reached the procedure (which then waits): those
        // that timed out before the owner took them were withdrawn.
        for (int attempt = 0; attempt < 50 && !g_copyStarted; ++attempt) {
            DWORD_PTR result = 0;
            EXPECT_EQ(SendMessageTimeoutA(owner.window(), WM_COPYDATA, 0,
                                          reinterpret_cast<LPARAM>(cds.get()), SMTO_BLOCK, 200,
                                          &result),
                      0);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
        }
        ASSERT_TRUE(g_copyStarted.load());
        // The buffer is overwritten and then, at the brace, freed, all while copyProc has not yet
        // read it.
        std::fill(text->begin(), text->end(), 'z');
    }
    g_copyMayRead = true;
    // finish returns only after copyProc has read its copy and the owner thread has exited.
    owner.finish();
    ASSERT_EQ(g_copies.size(), 1u);
    // The procedure read 'a' bytes, not the 'z' the sender wrote afterwards.
    EXPECT_EQ(g_copies[0], std::string(4096, 'a'));
    UnregisterClassA("LocalCopyClass", nullptr);
}

// The number of posted messages one thread's queue takes before refusing, as these tests expect
// it.
constexpr int kPostQuota = 10000;

// Posts until refused (at most a little past the quota); how many got in.
int postUntilRefused(HWND target, DWORD &error)
{
    error = 0;
    for (int i = 0; i < kPostQuota + 100; ++i) {
        SetLastError(0);
        if (!PostMessageA(target, WM_USER + 1, static_cast<WPARAM>(i), 0)) {
            error = GetLastError();
            return i;
        }
    }
    return kPostQuota + 100;
}

TEST_F(LocalMessages, APostedQueueRefusesPastItsQuotaAndQuitStillComes)
{
    // Window posts and thread posts (a null target) both go to this thread's queue. Each loop
    // fills it to 10000, gets ERROR_NOT_ENOUGH_QUOTA, and still gets the quit past the quota.
    // GetMessageA returns all 10000 posts, undispatched, before the quit with code 7.
    for (HWND target : {window_, static_cast<HWND>(nullptr)}) {
        DWORD error;
        EXPECT_EQ(postUntilRefused(target, error), kPostQuota) << target;
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
        PostQuitMessage(7);
        MSG m;
        int taken = 0;
        while (GetMessageA(&m, nullptr, 0, 0) > 0)
            ++taken;
        EXPECT_EQ(taken, kPostQuota);
        EXPECT_EQ(m.wParam, 7u);
        EXPECT_TRUE(PostMessageA(target, WM_USER + 1, 0, 0)); // room again
        // Takes the post that shows room again, so the next loop starts from an empty queue.
        EXPECT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    }
}

TEST_F(LocalMessages, AnotherThreadsQueueHasItsOwnQuota)
{
    IdleOwner owner;
    DWORD error;
    // The owner is not pumping, so its queue fills to the quota.
    EXPECT_EQ(postUntilRefused(owner.window(), error), kPostQuota);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    EXPECT_TRUE(PostMessageA(window_, WM_USER + 1, 0, 0)); // ours is not full
    // finish keeps retrying the quit until the pumping owner has made room. By then the owner has
    // dispatched all 10000 posts, and g_got counts only those. The post to window_ is never
    // dispatched; TearDown drains it.
    owner.finish();
    EXPECT_EQ(g_got.size(), static_cast<size_t>(kPostQuota));
}

TEST_F(LocalMessages, AThreadThatLeavesMessagesWaitingIsHung)
{
    // Lowers the threshold to 200 ms, so an unread post counts as hung quickly.
    za_test::ScopedEnv threshold("W32_HUNG_TIMEOUT_MS", "200");
    IdleOwner owner;
    EXPECT_FALSE(IsHungAppWindow(window_));        // the caller's own thread
    EXPECT_FALSE(IsHungAppWindow(owner.window())); // idle, nothing waits
    ASSERT_TRUE(PostMessageA(owner.window(), WM_USER + 1, 0, 0));
    // Waits up to 10 s for the waiting post to age past the threshold.
    EXPECT_TRUE(za_test::pollUntil([&] { return IsHungAppWindow(owner.window()) != FALSE; }, 10000));
    owner.finish();
}

std::string g_debugText;
// The sink callback; it appends each piece of debug output it is given.
void captureDebug(const char *text, void *)
{
    g_debugText += text;
}

// A message-box handler that ignores its arguments and answers Cancel.
int answerCancel(HWND, LPCSTR, LPCSTR, UINT)
{
    return IDCANCEL;
}

TEST(MessageBox, DefaultWritesToDebugOutputAndHandlerReplacesIt)
{
    g_debugText.clear();
    // Debug output goes to captureDebug until it is reset below.
    w32SetDebugSink(captureDebug, nullptr, 1);
    EXPECT_EQ(MessageBoxA(nullptr, "Something failed", "Attach", MB_OK | MB_ICONERROR), IDOK);
    // With no handler, each box writes "caption: text" plus a newline to debug output and answers
    // IDOK. A null caption comes out as "Error" and null text as nothing, as the expected string
    // shows.
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDOK);
    w32SetMessageBoxHandler(answerCancel);
    // Once a handler is set, it answers for the box and nothing reaches debug output, so the
    // expected text holds only the first two boxes.
    EXPECT_EQ(MessageBoxA(nullptr, "x", "y", MB_OKCANCEL), IDCANCEL);
    w32SetMessageBoxHandler(nullptr);
    w32SetDebugSink(nullptr, nullptr, 0);
    EXPECT_EQ(g_debugText, "Attach: Something failed\nError: \n");
}

} // namespace
