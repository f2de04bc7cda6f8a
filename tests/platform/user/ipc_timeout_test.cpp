// SendMessageTimeoutA's own time-out against a receiver that is busy but
// not hung: the call gives up within its bound, and the late answer does
// not confuse the sends after it.
#include "ipc_fixture.h"

#include "za_test/release_after.h"

#include <string>

namespace platform_test {
namespace {

// The receiver stays busy until released at three times the time-out: a
// send that returned first kept to its bound.
TEST_F(IpcTest, SendMessageTimeoutGivesUpAndTheConnectionStaysUsable)
{
    constexpr UINT kTimeoutMs = 100;
    auto &p = startPeer("peerA");
    ASSERT_TRUE(PostMessageA(p.top, peer::kHang, 0, 60000));
    ASSERT_TRUE(waitForMarker(station_->path(), p.pid));
    {
        const std::string station = station_->path();
        const int pid = p.pid;
        za_test::ReleaseAfter release(3 * kTimeoutMs, [station, pid] { releaseHang(station, pid); });
        DWORD_PTR result = 99;
        SetLastError(0);
        EXPECT_EQ(SendMessageTimeoutA(p.top, peer::kAdd, 1, 1, SMTO_NORMAL, kTimeoutMs, &result), 0);
        EXPECT_FALSE(release.released()) << "the send waited for the busy receiver";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
        EXPECT_EQ(result, 0u);
    }
    // Once the peer is back, the late answer is skipped and new sends work.
    DWORD_PTR result = 99;
    EXPECT_EQ(SendMessageTimeoutA(p.top, peer::kAdd, 2, 3, SMTO_BLOCK, 10000, &result), 1);
    EXPECT_EQ(result, 5u);
    EXPECT_EQ(send(p.top, peer::kAdd, 4, 4), 8);
}

} // namespace
} // namespace platform_test
