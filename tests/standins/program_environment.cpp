// The stand-ins' tests run in a station of their own (no window of another
// program is found, broadcasts included) and with the client's
// configuration from the environment, so that no configuration file is
// read. Made before main, before the layer's first use.
#include "za_test/station.h"

namespace {
const bool programEnvironment = [] {
    za_test::useProgramStation();
    za_test::useClientEnvironment();
    return true;
}();
} // namespace
