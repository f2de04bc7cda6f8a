/*
 * Points the station environment at a fresh temporary directory, which is removed at exit, and
 * aborts if that directory cannot be made.
 */
#include "fuzz_station.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace zafuzz {

void usePrivateStation()
{
    char tmpl[] = "/tmp/za-fuzz-station.XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("fuzz: mkdtemp");
        std::abort();
    }
    // Static so the captureless atexit lambda can reach it.
    static std::string station = tmpl;
    setenv("W32_STATION", station.c_str(), 1);
    setenv("W32_DEBUG_OUTPUT", "off", 0); // unless the person running it wants it
    std::atexit([] {
        std::string command = "rm -rf '" + station + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "fuzz: could not remove %s\n", station.c_str());
    });
}

} // namespace zafuzz
