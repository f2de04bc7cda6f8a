/*
 * Parses a millisecond setting from the environment, falling back when it is unset, empty or
 * invalid.
 */
#include "env.h"

#include "diag.h"

#include <stdlib.h>

namespace w32u {

long envMs(const char *name, long fallback, long max)
{
    const char *v = getenv(name);
    if (v == nullptr || *v == '\0')
        return fallback;
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    // Refuses trailing text such as "12ms", negative values and values above max.
    if (end == nullptr || *end != '\0' || n < 0 || n > max) {
        diagf("%s=\"%.40s\" is not a number of milliseconds from 0 to %ld; using %ld", name, v, max,
              fallback);
        return fallback;
    }
    return n;
}

} // namespace w32u
