#include "test_waits.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace za_test {

namespace {
long long monotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}
} // namespace

bool pollUntil(const std::function<bool()> &done, int timeoutMs)
{
    for (long long until = monotonicMs() + timeoutMs; monotonicMs() < until; usleep(1000))
        if (done())
            return true;
    return done();
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name)
{
    if (const char *old = getenv(name)) {
        hadOld_ = true;
        old_ = old;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (hadOld_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

} // namespace za_test
