/*
 * Works out when a connection next times out, taking the earliest of its handshake, partial-frame
 * and unread-output clocks, and says which one ran out; shiftClocks moves every running clock by
 * the same amount.
 */
#include "deadlines.h"

#include "env.h"

namespace w32u {

int handshakeTimeoutMs()
{
    static const int ms = static_cast<int>(envMs("W32_HANDSHAKE_TIMEOUT_MS", 2000, 600000));
    return ms;
}

long long dueOf(const Conn &c)
{
    long long due = 0;
    auto take = [&due](long long since, long long limit) {
        // A zero start means that clock is not running; e.g. accepted at 1000 with a 2000 ms
        // handshake gives 3000, which is kept over a partial frame due at 5500.
        if (since && (due == 0 || since + limit < due))
            due = since + limit;
    };
    if (!c.outgoing && !c.helloDone)
        take(c.acceptedMs, handshakeTimeoutMs());
    // A connection is not read while its answers wait: only their clock runs.
    if (!outputPending(c))
        take(c.partialSinceMs, stallTimeoutMs());
    take(c.outStalledSinceMs, stallTimeoutMs());
    return due;
}

const char *stallReason(const Conn &c, long long now)
{
    if (!c.helloDone && c.acceptedMs + handshakeTimeoutMs() <= now)
        return "no handshake in time";
    if (!outputPending(c) && c.partialSinceMs && c.partialSinceMs + stallTimeoutMs() <= now)
        return "peer stalled in the middle of a frame";
    return "peer stopped reading its answers";
}

void shiftClocks(Conn &c, long long ms)
{
    for (long long *since : {&c.partialSinceMs, &c.outStalledSinceMs, &c.acceptedMs})
        if (*since)
            *since += ms;
}

} // namespace w32u
