#include "spy/parse_number.h"

#include <errno.h>
#include <stdlib.h>

namespace spy {

bool parseNumber(const std::string &text, uint64_t max, uint64_t &out)
{
    // strtoull takes a sign and wraps a negative value around: refused here.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    out = v;
    return true;
}

} // namespace spy
