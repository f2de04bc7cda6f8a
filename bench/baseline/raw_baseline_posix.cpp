/*
 * Makes the Linux raw baseline a RawPingPong socketpair echo of the given size. When the
 * ping-pong's child could not start, the caller gets null instead of a baseline.
 */
#include "raw_baseline.h"
#include "raw_pingpong.h"

namespace zabench {
namespace {

class SocketPairBaseline : public RawBaseline {
public:
    explicit SocketPairBaseline(std::size_t bytes) : pingPong(bytes) {}
    bool ok() const { return pingPong.ok(); }
    double roundTrips(int n) override { return pingPong.roundTrips(n); }

private:
    RawPingPong pingPong;
};

} // namespace

std::unique_ptr<RawBaseline> makeRawBaseline(std::size_t bytesEachWay)
{
    auto baseline = std::make_unique<SocketPairBaseline>(bytesEachWay);
    if (!baseline->ok())
        return nullptr;
    return baseline;
}

} // namespace zabench
