/*
 * Scales test timeouts by ZA_TIME_FACTOR, a whole number from 1 to 99 read once per process.
 */
#include "za_test/time_bound.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace za_test {

int parseTimeFactor(const char *text)
{
    // Anything but one or two digits gives 1, as does zero: "12" gives 12, while "123" and "0"
    // give 1.
    if (!text || !*text || std::strlen(text) > 2)
        return 1;
    int value = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return 1;
        value = value * 10 + (*c - '0');
    }
    return value >= 1 ? value : 1;
}

int timeFactor()
{
    static const int factor = [] {
        const char *text = std::getenv("ZA_TIME_FACTOR");
        const int parsed = parseTimeFactor(text);
        if (text && parsed == 1 && std::strcmp(text, "1") != 0)
            std::fprintf(stderr,
                         "ZA_TIME_FACTOR=%s is not a whole number from 1 to 99: taken as 1\n", text);
        return parsed;
    }();
    return factor;
}

int timeBound(int ms)
{
    // Computed in long long and capped at INT_MAX, so a large ms times 99 cannot overflow.
    const long long scaled = static_cast<long long>(ms) * timeFactor();
    return scaled > INT_MAX ? INT_MAX : static_cast<int>(scaled);
}

} // namespace za_test
