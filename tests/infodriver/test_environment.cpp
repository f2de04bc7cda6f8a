/*
 * Before main, sets the variables the layer and client read. The station is W32_STATION if it is
 * inherited, or else a new temporary directory under TMPDIR or /tmp. KX_ROOT, KX_SYSTEM and
 * KX_WORKSTATION get fixed values. The creating process deletes its directory at exit.
 */
#include "test_environment.h"

#include <cstdlib>
#include <string>

#include <ftw.h>
#include <unistd.h>

namespace itest {

namespace {

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    // Returning 0 keeps the walk going past entries that could not be removed.
    return 0;
}

struct PrivateEnvironment {
    std::string station;
    pid_t owner;

    PrivateEnvironment()
    {
        // A child started by a test inherits its parent's station.
        if (const char *given = std::getenv("W32_STATION")) {
            station = given;
            // getpid never returns 0, so a child never deletes the directory it inherited.
            owner = 0;
        } else {
            const char *tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/infodriver-test-XXXXXX";
            if (mkdtemp(pattern.data()))
                station = pattern;
            setenv("W32_STATION", station.c_str(), 1);
            owner = getpid();
        }
        setenv("KX_ROOT", "/nonexistent-kx-root", 1);
        setenv("KX_SYSTEM", "system", 1);
        setenv("KX_WORKSTATION", std::to_string(testWorkstation).c_str(), 1);
    }

    ~PrivateEnvironment()
    {
        if (owner == getpid() && !station.empty())
            nftw(station.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
};

PrivateEnvironment &environment()
{
    static PrivateEnvironment instance;
    return instance;
}

// Before main: the layer must see the station before its first use.
const bool ready = (environment(), true);

} // namespace

const char *stationDirectory() { return environment().station.c_str(); }

} // namespace itest
