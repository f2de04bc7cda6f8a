/*
 * Caps the receiving thread's connections by the open-file limit and picks one to drop: the oldest
 * still in its handshake, else, when idleToo, the connection idle longest.
 */
#include "admission.h"

#include "diag.h"

#include <sys/resource.h>

#include <algorithm>

namespace w32u {

size_t connectionLimit()
{
    rlimit r{};
    rlim_t fds = getrlimit(RLIMIT_NOFILE, &r) == 0 ? r.rlim_cur : 1024;
    if (fds == RLIM_INFINITY || fds > 16384)
        fds = 16384;
    // 1024 open files give 512; the cap of 16384 gives 8192; never fewer than 8.
    return std::max<size_t>(8, static_cast<size_t>(fds) / 2);
}

size_t inHandshake(const ConnMap &conns)
{
    size_t n = 0;
    for (auto &e : conns)
        n += !e.second->helloDone;
    return n;
}

std::shared_ptr<Conn> sheddable(const ConnMap &conns, bool idleToo)
{
    std::shared_ptr<Conn> best;
    for (auto &e : conns) {
        const Conn &c = *e.second;
        if (!c.helloDone) {
            // An unfinished handshake always outranks a finished connection.
            if (!best || best->helloDone || c.acceptedMs < best->acceptedMs)
                best = e.second;
        } else if (idleToo && c.handling == 0 && c.in.empty() && !outputPending(c) &&
                   (!best || (best->helloDone && c.lastActiveMs < best->lastActiveMs))) {
            best = e.second;
        }
    }
    return best;
}

void noteShed(const char *what, size_t limit)
{
    // Receiving thread only.
    static unsigned long count = 0;
    unsigned long n = ++count;
    unsigned long p = 1;
    while (p * 10 <= n)
        p *= 10;
    // Logs at counts 1, 10, 100 and so on, p being the largest power of ten up to n.
    if (n == p)
        diagf("%s (%lu so far; at most %zu connections, half of them in their handshake)", what, n,
              limit);
}

} // namespace w32u
