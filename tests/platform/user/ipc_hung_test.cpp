// When another process counts as hung, asked by everyone who asks:
// IsHungAppWindow, SendMessageTimeoutA with the hung flags, and broadcasts,
// which skip a hung window. One table of receiver states; every asker must
// agree with it.
//
// Each state holds until the test releases it, or at the latest kReleaseMs
// after the question was asked; "gave up at once" is checked by order (the
// call returned before the release), never by a clock.
#include "ipc_fixture.h"

#include "za_test/release_after.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <ostream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

namespace platform_test {
namespace {

using za_test::ScopedEnv;

constexpr int kHungMs = 300;            // W32_HUNG_TIMEOUT_MS here
constexpr int kReleaseMs = 6 * kHungMs; // a hung receiver is given up on well before this
constexpr int kHoldMs = 60000;          // longer than any test: held until released

enum class State { Idle, Stopped, NotPumping, StuckInProcedure, BlockedInOwnSend, Dead };

struct Row {
    const char *name;
    State state;
    bool hung;
    // Stopped or not pumping counts only once a sent message has waited past
    // the threshold; a stuck procedure counts on its own.
    bool onlyOnceAMessageWaits;
};

const Row kRows[] = {
    {"IdleAndPumping", State::Idle, false, false},
    {"Stopped", State::Stopped, true, true},
    {"NotPumping", State::NotPumping, true, true},
    {"StuckInAProcedure", State::StuckInProcedure, true, false},
    {"BlockedInItsOwnSend", State::BlockedInOwnSend, false, false},
    {"Dead", State::Dead, false, false},
};

enum class Asker { IsHungAppWindow, AbortIfHung, AbortIfHungBlock, NoTimeoutIfNotHung, Broadcast };

const char *askerName(Asker a)
{
    switch (a) {
    case Asker::IsHungAppWindow:
        return "IsHungAppWindow";
    case Asker::AbortIfHung:
        return "AbortIfHung";
    case Asker::AbortIfHungBlock:
        return "AbortIfHungBlock";
    case Asker::NoTimeoutIfNotHung:
        return "NoTimeoutIfNotHung";
    case Asker::Broadcast:
        return "Broadcast";
    }
    return "?";
}

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.name;
}

void PrintTo(Asker asker, std::ostream *os)
{
    *os << askerName(asker);
}

// Stopped by a signal, as /proc shows it.
bool isStopped(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() &&
           (text[paren + 2] == 'T' || text[paren + 2] == 't');
}

bool hungBecomes(HWND w, BOOL want)
{
    return za_test::pollUntil([&] { return IsHungAppWindow(w) == want; }, 10000);
}

class HungRules : public IpcTest, public ::testing::WithParamInterface<std::tuple<Row, Asker>> {
protected:
    void TearDown() override
    {
        if (caller_.joinable())
            caller_.join();
        IpcTest::TearDown();
    }

    // Puts the receiver into the state, waiting (by order, not by time)
    // until it is there; returns what ends the state.
    std::function<void()> enter(State state, peer::Process &rx)
    {
        const std::string station = station_->path();
        const int pid = rx.pid;
        switch (state) {
        case State::Idle:
            // Idle past the threshold: the idleness is the condition under test.
            usleep(2 * kHungMs * 1000);
            return [] {};
        case State::Stopped:
            kill(pid, SIGSTOP);
            EXPECT_TRUE(za_test::pollUntil([&] { return isStopped(pid); }, 10000));
            return [pid] { kill(pid, SIGCONT); };
        case State::NotPumping:
        case State::StuckInProcedure:
            EXPECT_TRUE(PostMessageA(
                rx.top, state == State::NotPumping ? peer::kStallLoop : peer::kHang, 0, kHoldMs));
            EXPECT_TRUE(waitForMarker(station, pid));
            return [station, pid] { releaseHang(station, pid); };
        case State::BlockedInOwnSend: {
            // rx sends to slow with SMTO_BLOCK; slow's hang marker shows the
            // send has reached it, so rx is inside its own send from then on.
            auto &slow = startPeer("slow");
            HWND rxTop = rx.top, slowTop = slow.top;
            caller_ = std::thread([this, rxTop, slowTop] {
                nested_ = SendMessageA(rxTop, peer::kBlockedCall, reinterpret_cast<WPARAM>(slowTop),
                                       kHoldMs);
            });
            EXPECT_TRUE(waitForMarker(station, slow.pid));
            const int slowPid = slow.pid;
            return [station, slowPid] { releaseHang(station, slowPid); };
        }
        case State::Dead:
            // Killed while its page still says hung: gone counts, not the page.
            EXPECT_TRUE(PostMessageA(rx.top, peer::kHang, 0, kHoldMs));
            EXPECT_TRUE(waitForMarker(station, pid));
            EXPECT_TRUE(hungBecomes(rx.top, TRUE));
            kill(pid, SIGKILL);
            EXPECT_TRUE(peer::reap(rx, 5000));
            return [] {};
        }
        return [] {};
    }

    std::thread caller_;             // BlockedInOwnSend: the send rx is blocked in
    std::atomic<LRESULT> nested_{0}; // what that send returned
};

void expectSendResult(const Row &row, LRESULT r, DWORD error, DWORD_PTR result, bool released)
{
    if (row.state == State::Dead) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    } else if (row.hung) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
        EXPECT_EQ(result, 0u);
        EXPECT_FALSE(released) << "the send waited for the hung receiver";
    } else {
        EXPECT_EQ(r, 1);
        EXPECT_EQ(result, 3u);
        if (row.state == State::BlockedInOwnSend) {
            EXPECT_TRUE(released) << "answered while still blocked in its own send";
        }
    }
}

TEST_P(HungRules, EveryAskerAgrees)
{
    const Row &row = std::get<0>(GetParam());
    const Asker asker = std::get<1>(GetParam());
    ScopedEnv hungAfter("W32_HUNG_TIMEOUT_MS", std::to_string(kHungMs).c_str());
    // Broadcasts may wait for a window far longer than the test: only its
    // being hung lets them go on early.
    ScopedEnv broadcastBound("W32_BROADCAST_TIMEOUT_MS", "60000");
    auto &rx = startPeer("receiver");
    auto &fine = startPeer("fine");
    const HWND top = rx.top, hidden = rx.hidden;
    std::function<void()> release = enter(row.state, rx);

    if (asker == Asker::IsHungAppWindow && row.onlyOnceAMessageWaits) {
        usleep(2 * kHungMs * 1000); // in that state past the threshold, with nothing waiting
        EXPECT_FALSE(IsHungAppWindow(top)) << "hung before any message waited for it";
    }
    std::thread waiter;
    {
        za_test::ReleaseAfter releaseLater(kReleaseMs, release);
        switch (asker) {
        case Asker::IsHungAppWindow:
            // A sender that watches for hung receivers has its message wait.
            waiter = std::thread([top] {
                DWORD_PTR ignored = 0;
                SendMessageTimeoutA(top, peer::kAdd, 1, 2, SMTO_ABORTIFHUNG, kHoldMs, &ignored);
            });
            if (row.hung) {
                EXPECT_TRUE(hungBecomes(top, TRUE));
                EXPECT_TRUE(IsHungAppWindow(hidden)); // the same thread's other window
            } else {
                usleep(2 * kHungMs * 1000); // the message waits past the threshold
                EXPECT_FALSE(IsHungAppWindow(top));
                EXPECT_FALSE(IsHungAppWindow(hidden));
            }
            EXPECT_FALSE(releaseLater.released()) << "asked after the state had ended";
            break;
        case Asker::AbortIfHung:
        case Asker::AbortIfHungBlock:
        case Asker::NoTimeoutIfNotHung: {
            const UINT flags = asker == Asker::AbortIfHung        ? SMTO_ABORTIFHUNG
                               : asker == Asker::AbortIfHungBlock ? SMTO_ABORTIFHUNG | SMTO_BLOCK
                                                                  : SMTO_NOTIMEOUTIFNOTHUNG;
            // NOTIMEOUTIFNOTHUNG with 0: no limit at all unless hung.
            const UINT timeout = asker == Asker::NoTimeoutIfNotHung ? 0 : kHoldMs;
            DWORD_PTR result = 9;
            SetLastError(0);
            const LRESULT r = SendMessageTimeoutA(top, peer::kAdd, 1, 2, flags, timeout, &result);
            const DWORD error = GetLastError();
            expectSendResult(row, r, error, result, releaseLater.released());
            break;
        }
        case Asker::Broadcast:
            EXPECT_EQ(send(HWND_BROADCAST, peer::kBroadcast, 0, 0), 1);
            if (row.hung) {
                EXPECT_FALSE(releaseLater.released()) << "the hung window held the broadcast";
            }
            if (row.state == State::BlockedInOwnSend) {
                EXPECT_TRUE(releaseLater.released()) << "skipped a window blocked in its own send";
            }
            break;
        }
    }
    if (waiter.joinable())
        waiter.join();
    if (asker == Asker::Broadcast) {
        EXPECT_EQ(send(fine.top, peer::kCounts, 0, 0), 1) << "the others missed the broadcast";
        if (!row.hung && row.state != State::Dead) {
            EXPECT_EQ(send(top, peer::kCounts, 0, 0), 1) << "a window that is not hung was skipped";
        }
    }
    if (row.state == State::Dead) {
        EXPECT_FALSE(IsHungAppWindow(top)); // gone is not hung
        return;
    }
    // Once released it is not hung any more, and the connection still serves.
    EXPECT_TRUE(hungBecomes(top, FALSE));
    EXPECT_EQ(send(top, peer::kAdd, 2, 3), 5);
    if (caller_.joinable()) {
        caller_.join();
        EXPECT_EQ(nested_.load(), 1) << "rx's own send did not complete";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, HungRules,
    ::testing::Combine(::testing::ValuesIn(kRows),
                       ::testing::Values(Asker::IsHungAppWindow, Asker::AbortIfHung,
                                         Asker::AbortIfHungBlock, Asker::NoTimeoutIfNotHung,
                                         Asker::Broadcast)),
    [](const ::testing::TestParamInfo<std::tuple<Row, Asker>> &info) {
        return std::string(std::get<0>(info.param).name) + "_" + askerName(std::get<1>(info.param));
    });

// Outside the table: no window at all, and the caller's own window, whatever
// its thread is doing now.
TEST_F(IpcTest, IsHungAppWindowIsFalseForNoWindowAndForTheCallersOwn)
{
    ScopedEnv hung("W32_HUNG_TIMEOUT_MS", std::to_string(kHungMs).c_str());
    EXPECT_FALSE(IsHungAppWindow(nullptr));
    EXPECT_FALSE(IsHungAppWindow(own_));
    usleep(2 * kHungMs * 1000); // past the threshold without pumping
    EXPECT_FALSE(IsHungAppWindow(own_));
}

} // namespace
} // namespace platform_test
