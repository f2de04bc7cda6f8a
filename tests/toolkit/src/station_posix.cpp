// Linux: a station is a private directory named by W32_STATION.
#include "za_test/station.h"

#include "za_test/scoped_env.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace za_test {

namespace {

// Marks the station a test program made, with its process id, so that its
// peers know the W32_STATION they find is their parent's.
constexpr const char *ownerVariable = "ZA_TEST_STATION_OWNER";

// The layer's socket paths live inside the station and must fit in a socket
// address: a long TMPDIR is passed over.
std::string makeStationDirectory()
{
    const char *tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp && std::string(tmp).size() < 48 ? tmp : "/tmp";
    std::string pattern = base + "/za-station-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

void removeTree(const std::string &path)
{
    std::error_code ignored;
    if (!path.empty())
        std::filesystem::remove_all(path, ignored);
}

struct ProgramStation {
    std::string path;
    pid_t owner = 0;

    ProgramStation()
    {
        const char *given = std::getenv("W32_STATION");
        if (given && std::getenv(ownerVariable)) {
            path = given; // a peer: its parent's station
            return;
        }
        path = makeStationDirectory();
        owner = getpid();
        setVariable("W32_STATION", path.c_str());
        setVariable(ownerVariable, std::to_string(owner).c_str());
    }
    ~ProgramStation()
    {
        if (owner == getpid())
            removeTree(path);
    }
};

} // namespace

PrivateStation::PrivateStation() : path_(makeStationDirectory())
{
    if (const char *old = std::getenv("W32_STATION")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setVariable("W32_STATION", path_.c_str());
}

PrivateStation::~PrivateStation()
{
    setVariable("W32_STATION", hadPrevious_ ? previous_.c_str() : nullptr);
    removeTree(path_);
}

const std::string &useProgramStation()
{
    static ProgramStation station;
    return station.path;
}

void useClientEnvironment()
{
    setVariable("KX_ROOT", "/nonexistent-kx-root");
    setVariable("KX_SYSTEM", "system");
    setVariable("KX_WORKSTATION", std::to_string(testWorkstation).c_str());
}

} // namespace za_test
