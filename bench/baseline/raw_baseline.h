// The raw round-trip baseline of the running platform, for benchmarks that
// build on more than one: a socketpair ping-pong on Linux; none on Windows,
// where the figure of the native run is passed in (--baseline-us) so that
// the Wine run is set against the same baseline as our layer.
#pragma once

#include <cstddef>
#include <memory>

namespace zabench {

class RawBaseline {
public:
    virtual ~RawBaseline() = default;
    // Seconds per round trip over n round trips; negative on failure.
    virtual double roundTrips(int n) = 0;
};

// Null when the platform has no raw baseline of its own.
std::unique_ptr<RawBaseline> makeRawBaseline(std::size_t bytesEachWay);

} // namespace zabench
