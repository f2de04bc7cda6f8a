// The baseline of every cross-process latency figure: two processes bouncing
// a fixed-size message over a Unix socketpair (or a pipe pair), with nothing
// else on the path. Whatever a message layer adds is measured against this.
#pragma once

#include <cstddef>

namespace zabench {

class RawPingPong {
public:
    enum class Channel { SocketPair, PipePair };

    // Starts the echoing child (forked, so it shares the caller's CPU
    // affinity). `bytes` travel each way per round trip.
    RawPingPong(std::size_t bytes, Channel channel = Channel::SocketPair);
    ~RawPingPong();
    RawPingPong(const RawPingPong &) = delete;
    RawPingPong &operator=(const RawPingPong &) = delete;

    bool ok() const { return child > 0; }

    // Makes n round trips and returns the seconds per round trip, or a
    // negative value when the child went away.
    double roundTrips(int n);

private:
    std::size_t size;
    int toChild = -1;
    int fromChild = -1;
    int child = -1;
};

} // namespace zabench
