// Every test program of the layer, and the peers it starts, in a station of
// its own (made before main, before the layer's first use), so that tests
// never meet other programs' windows.
#include "za_test/station.h"

namespace {
const bool programStation = (za_test::useProgramStation(), true);
} // namespace
