/*
 * Makes a fresh directory from a mkdtemp pattern under /tmp, points W32_STATION at it, and on
 * destruction restores or removes the variable and deletes the tree. A static object makes one for
 * the whole program before main, unless W32_TEST_PEER is set.
 */
#include "private_station.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace ustest {

PrivateStation::PrivateStation()
{
    char pattern[] = "/tmp/w32st.XXXXXX";
    if (mkdtemp(pattern))
        path_ = pattern;
    if (const char *old = getenv("W32_STATION")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setenv("W32_STATION", path_.c_str(), 1);
}

PrivateStation::~PrivateStation()
{
    if (hadPrevious_)
        setenv("W32_STATION", previous_.c_str(), 1);
    else
        unsetenv("W32_STATION");
    // remove_all reports its errors through ignored, so the destructor never throws.
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

namespace {
// The whole program's station; a peer process inherits its parent's instead.
std::unique_ptr<PrivateStation> g_programStation;
struct ProgramStation {
    ProgramStation()
    {
        if (!getenv("W32_TEST_PEER"))
            g_programStation = std::make_unique<PrivateStation>();
    }
} g_init;
} // namespace

} // namespace ustest
