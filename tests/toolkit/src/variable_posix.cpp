/*
 * Sets the variable, overwriting any value, or removes it when value is null.
 */
#include "za_test/scoped_env.h"

#include <cstdlib>

namespace za_test {

void setVariable(const char *name, const char *value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

} // namespace za_test
