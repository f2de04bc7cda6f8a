// Sent and posted messages between processes: answers, nesting, the order
// of sends and posts, window handles as other processes see them, and the
// event descriptor that tells a loop when messages wait.
#include "ipc_fixture.h"
#include "raw_wire.h"

#include <w32layer.h>

#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include <vector>

namespace platform_test {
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
    // Message-only windows are found too, after every top-level one.
    HWND hidden = FindWindowA("PeerClass", "hidden");
    EXPECT_TRUE(hidden == a.hidden || hidden == b.hidden);
}

// The event descriptor: readable exactly while a message from another
// process waits to be dispatched.

bool readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

// Serves this process as an event loop on the descriptor would: dispatches
// only when the descriptor is readable, until done() holds or the time is
// up. A descriptor that fell quiet with a message still waiting leaves the
// message undelivered and the wait fails. Returns how many messages were
// dispatched, or -1 when done() did not come about.
int serveByDescriptor(int fd, const std::function<bool()> &done, int timeoutMs = 5000)
{
    int dispatched = 0;
    for (long long until = nowMs() + timeoutMs; !done();) {
        if (nowMs() >= until)
            return -1;
        if (readable(fd, 50))
            dispatched += w32DispatchPending();
    }
    return dispatched;
}

// Frames that come one at a time on one connection, and then its close:
// each wakes the descriptor, and one dispatch quiets it again.
TEST_F(IpcTest, EventFdFollowsEachFrameAndTheCloseOfAConnection)
{
    int fd = w32EventFd();
    w32DispatchPending();
    ASSERT_FALSE(readable(fd, 0));
    int raw = rawConnect(station_->path(), getpid());
    ASSERT_GE(raw, 0);
    auto post = [&](UINT msg) {
        std::string body(40, '\0');
        uint32_t target = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(own_));
        memcpy(&body[0], &target, 4);
        memcpy(&body[4], &msg, 4);
        return header(40, 4) + body;
    };
    const UINT msgs[] = {WM_USER + 10, WM_USER + 11, WM_USER + 12};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::string frame = (i == 0 ? hello() : "") + post(msgs[i]);
        ASSERT_EQ(::send(raw, frame.data(), frame.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(frame.size()));
        ASSERT_TRUE(readable(fd, 5000));
        EXPECT_GE(serveByDescriptor(fd, [&] { return received.size() > i; }), 1);
        EXPECT_FALSE(readable(fd, 0));
        ASSERT_EQ(received.size(), i + 1);
        EXPECT_EQ(received[i].msg, msgs[i]);
    }
    close(raw);
    ASSERT_TRUE(readable(fd, 5000));
    w32DispatchPending();
    EXPECT_FALSE(readable(fd, 0));
    EXPECT_FALSE(readable(fd, 200));
    EXPECT_EQ(received.size(), 3u);
}

TEST_F(IpcTest, EventFdWakesForEachMessageFromAnotherProcessUntilDispatched)
{
    auto &p = startPeer("peerA");
    int fd = w32EventFd();
    w32DispatchPending();
    EXPECT_FALSE(readable(fd, 0));

    // A connection may wake the descriptor a moment before its first frame
    // is complete: dispatching goes on, each time the descriptor says so,
    // until the message is there.
    ASSERT_TRUE(PostMessageA(p.top, peer::kPostTo, reinterpret_cast<WPARAM>(own_), 0));
    ASSERT_TRUE(readable(fd, 5000));
    EXPECT_GE(serveByDescriptor(fd, [&] { return !received.empty(); }), 1);
    EXPECT_FALSE(readable(fd, 0));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].msg, peer::kPosted);

    ASSERT_TRUE(PostMessageA(p.top, peer::kSendBack, reinterpret_cast<WPARAM>(own_), 0));
    ASSERT_TRUE(readable(fd, 5000));
    EXPECT_EQ(serveByDescriptor(fd, [&] { return received.size() >= 2; }), 1);
    EXPECT_FALSE(readable(fd, 0));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].msg, peer::kDouble);
    EXPECT_TRUE(received[1].inSend);
    EXPECT_EQ(SendMessageA(p.top, peer::kLastResult, 0, 0), 154);

    // Idle: nothing wakes it.
    EXPECT_FALSE(readable(fd, 200));
}

} // namespace
} // namespace platform_test
