// Waiting on a condition with a deadline, and environment variables set for
// one scope. The names and signatures are those of the shared test toolkit
// (za_test/pump.h, za_test/scoped_env.h), so that these tests move onto it
// by changing the include.
#pragma once

#include <functional>
#include <string>

namespace za_test {

// Checks done() every millisecond until it holds or timeoutMs passes;
// returns done().
bool pollUntil(const std::function<bool()> &done, int timeoutMs = 10000);

// Sets (or, with a null value, removes) a variable for the lifetime of the
// object, then restores what was there, however the scope is left.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

} // namespace za_test
