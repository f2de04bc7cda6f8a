// Sent and posted messages between processes: answers, nesting, the order
// of sends and posts, and window handles as other processes see them.
#include "ipc_fixture.h"

#include <w32layer.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <vector>

namespace ustest {
namespace {

WPARAM asW(HWND h)
{
    return reinterpret_cast<WPARAM>(h);
}

TEST_F(IpcTest, NumericRoundTripToBothWindowKinds)
{
    auto &p = startPeer("peerA");
    for (HWND target : {p.top, p.hidden}) {
        EXPECT_EQ(send(target, peer::kAdd, 40, 2), 42);
        EXPECT_EQ(send(target, peer::kAdd, static_cast<WPARAM>(-1), -1), -2);
        EXPECT_TRUE(IsWindow(target));
    }
    char name[32];
    EXPECT_EQ(GetClassNameA(p.hidden, name, sizeof name), 9);
    EXPECT_STREQ(name, "PeerClass");
}

TEST_F(IpcTest, NestedSendRunsInsideTheBlockedCall)
{
    auto &p = startPeer("peerA");
    EXPECT_EQ(send(p.top, peer::kCallBack, asW(own_), 21), 1042);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].msg, peer::kDouble);
    EXPECT_TRUE(received[0].inSend);
    EXPECT_TRUE(received[0].duringOwnSend);
}

using za_test::pumpUntil;

TEST_F(IpcTest, SendsInOppositeDirectionsAtTheSameMomentBothComplete)
{
    auto &a = startPeer("peerA");
    auto &b = startPeer("peerB");
    // On its post each peer sends to the other; the two sends overlap in
    // time, and each side serves the other's send inside its own.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(PostMessageA(a.top, peer::kSendBack, asW(b.top), 0));
        ASSERT_TRUE(PostMessageA(b.top, peer::kSendBack, asW(a.top), 0));
        LRESULT ra = 0, rb = 0;
        EXPECT_TRUE(pumpUntil([&] {
            ra = ra ? ra : send(a.top, peer::kLastResult, 0, 0);
            rb = rb ? rb : send(b.top, peer::kLastResult, 0, 0);
            return ra && rb;
        }));
        EXPECT_EQ(ra, 154);
        EXPECT_EQ(rb, 154);
    }
    // The same with this process as one side: the peer sends to us while we
    // are blocked in our send to it.
    ASSERT_TRUE(PostMessageA(a.top, peer::kSendBack, asW(own_), 0));
    EXPECT_EQ(send(a.top, peer::kAdd, 1, 2), 3);
    EXPECT_TRUE(pumpUntil([&] { return !received.empty(); }));
    EXPECT_TRUE(pumpUntil([&] { return send(a.top, peer::kLastResult, 0, 0) == 154; }));
}

TEST_F(IpcTest, PostsAreNotDispatchedDuringAWait)
{
    auto &p = startPeer("peerA");
    EXPECT_EQ(send(p.top, peer::kPostThenSend, asW(own_), 0), 1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].msg, peer::kSentAfter);
    MSG m;
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, peer::kPosted);
    EXPECT_EQ(m.hwnd, own_);
}

TEST_F(IpcTest, SixteenBitHandlesReachTheSameWindowUntilItIsDestroyed)
{
    auto &p = startPeer("peerA");
    auto full = reinterpret_cast<uintptr_t>(p.hidden);
    HWND cut = reinterpret_cast<HWND>(full & 0xFFFF);
    HWND signExtended = reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<int32_t>(full)));
    EXPECT_EQ(send(cut, peer::kWhoAmI, 0, 0), static_cast<LRESULT>(full));
    EXPECT_EQ(send(signExtended, peer::kWhoAmI, 0, 0), static_cast<LRESULT>(full));
    EXPECT_TRUE(IsWindow(cut));

    EXPECT_EQ(send(p.top, peer::kDestroyHidden, 0, 0), 1);
    SetLastError(0);
    EXPECT_EQ(send(cut, peer::kWhoAmI, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(IsWindow(cut));
    EXPECT_FALSE(IsWindow(p.hidden));

    // Many windows later, in both processes, the old values still reach nothing.
    EXPECT_EQ(send(p.top, peer::kChurn, 0, 3000), 3000);
    for (int i = 0; i < 300; ++i) {
        HWND w = CreateWindowExA(0, "OwnClass", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                 nullptr);
        EXPECT_NE(reinterpret_cast<uintptr_t>(w) & 0xFFFF, full & 0xFFFF);
        DestroyWindow(w);
    }
    EXPECT_EQ(send(cut, peer::kWhoAmI, 0, 0), 0);
    EXPECT_EQ(send(p.hidden, peer::kWhoAmI, 0, 0), 0);
    EXPECT_FALSE(IsWindow(cut));
}

TEST_F(IpcTest, HandlesAreUniqueAcrossProcesses)
{
    auto &a = startPeer("peerA");
    auto &b = startPeer("peerB");
    std::vector<uintptr_t> lows;
    for (HWND h : {a.top, a.hidden, b.top, b.hidden, own_})
        lows.push_back(reinterpret_cast<uintptr_t>(h) & 0xFFFF);
    std::sort(lows.begin(), lows.end());
    EXPECT_EQ(std::adjacent_find(lows.begin(), lows.end()), lows.end());
    EXPECT_EQ(FindWindowA("PeerClass", "peerB"), b.top);
    EXPECT_EQ(FindWindowA("PeerClass", "hidden"), nullptr); // message-only windows are not found
}

} // namespace
} // namespace ustest
