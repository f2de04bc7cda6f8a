// The environment every client test runs in, set before main because the
// layer must see it before its first use: a private window station (no
// window of another test program or user is seen, broadcasts included) and
// workstation 12 from the environment, so that no configuration file is
// read. A peer this program starts inherits both.
#include "za_test/station.h"

namespace {
[[maybe_unused]] const bool ready =
    (za_test::useProgramStation(), za_test::useClientEnvironment(), true);
} // namespace
