// Environment variables in tests.
//
//   {
//       za_test::ScopedEnv station("W32_STATION", dir.c_str());
//       za_test::ScopedEnv noRoot("KX_ROOT", nullptr); // removed
//       ASSERT_...; // an early return still restores both
//   }
#pragma once

#include <string>

namespace za_test {

// Sets name to value, or removes it when value is null; on Windows the
// system's copy (seen by child processes) changes too, and an empty value
// removes the variable there (the C runtime holds no empty ones).
void setVariable(const char *name, const char *value);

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
