// Linux side of the scenario programs: scratch files in /tmp.
#include "conformance.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace conformance_test {

namespace {
// Holds the path of this run's scratch directory without a trailing slash; it stays empty until
// scratchDir first creates the directory, so finishProcess removes nothing when no scratch
// directory was used.
std::string ownedScratch;

int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    // Returning 0 even when remove fails keeps the walk going over the remaining entries.
    remove(path);
    return 0;
}

void removeTree(const std::string &dir)
{
    if (!dir.empty())
        nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string makeTempDir(const char *pattern)
{
    std::string name = pattern;
    // mkdtemp rewrites the trailing XXXXXX in place, which is why it gets the string's own
    // writable buffer.
    if (!mkdtemp(&name[0])) {
        perror("conformance: mkdtemp");
        exit(3);
    }
    return name;
}
} // namespace

void initProcess(bool) {}

void finishProcess()
{
    removeTree(ownedScratch);
}

std::string scratchDir()
{
    if (ownedScratch.empty())
        ownedScratch = makeTempDir("/tmp/za-conformance-files-XXXXXX");
    return ownedScratch + "/";
}

std::string windowsDirectory()
{
    static std::string directory;
    if (directory.empty()) {
        directory = scratchDir() + "windows";
        mkdir(directory.c_str(), 0700);
        // Only the first call sets WINDIR, overwriting any inherited value.
        setenv("WINDIR", directory.c_str(), 1);
    }
    return directory;
}

} // namespace conformance_test
