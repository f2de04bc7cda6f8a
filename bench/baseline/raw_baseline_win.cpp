/*
 * Windows has no raw baseline of its own, so this always gives null.
 */
#include "raw_baseline.h"

namespace zabench {

std::unique_ptr<RawBaseline> makeRawBaseline(std::size_t)
{
    return nullptr;
}

} // namespace zabench
