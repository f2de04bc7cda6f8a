// Windows: every program shares the system's desktop; there is no station
// to make, only the client's configuration to give.
#include "za_test/station.h"

#include "za_test/scoped_env.h"

#include <string>

namespace za_test {

PrivateStation::PrivateStation() = default;
PrivateStation::~PrivateStation() = default;

const std::string &useProgramStation()
{
    static const std::string none;
    return none;
}

void useClientEnvironment()
{
    setVariable("KX_ROOT", "C:\\nonexistent-kx-root");
    setVariable("KX_SYSTEM", "system");
    setVariable("KX_WORKSTATION", std::to_string(testWorkstation).c_str());
}

} // namespace za_test
