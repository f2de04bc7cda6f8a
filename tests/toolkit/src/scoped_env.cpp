/*
 * Sets an environment variable while a ScopedEnv lives; the destructor restores the earlier value,
 * or removes the variable if it had none.
 */
#include "za_test/scoped_env.h"

#include <cstdlib>

namespace za_test {

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name)
{
    if (const char *old = std::getenv(name)) {
        old_ = old;
        hadOld_ = true;
    }
    setVariable(name, value);
}

ScopedEnv::~ScopedEnv()
{
    setVariable(name_.c_str(), hadOld_ ? old_.c_str() : nullptr);
}

} // namespace za_test
