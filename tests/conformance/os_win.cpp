// Windows side of the scenario programs: binary standard output (so that
// transcripts keep LF line ends), scratch files under the user's temporary
// directory.
#include "conformance.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

namespace conformance_test {

namespace {
std::string ownedScratch;

void removeScratch()
{
    if (ownedScratch.empty())
        return;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((ownedScratch + "*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((ownedScratch + entry.cFileName).c_str());
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryA(ownedScratch.c_str());
}
} // namespace

void initProcess(bool)
{
    _setmode(_fileno(stdout), _O_BINARY);
    // A failed LoadLibraryA must report an error, not open a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void finishProcess()
{
    removeScratch();
}

std::string scratchDir()
{
    if (ownedScratch.empty()) {
        char temp[MAX_PATH];
        DWORD length = GetTempPathA(sizeof temp, temp);
        if (length == 0 || length >= sizeof temp) {
            fprintf(stderr, "conformance: no temporary directory\n");
            exit(3);
        }
        ownedScratch = std::string(temp) + "za-conformance-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(ownedScratch.c_str(), nullptr);
        ownedScratch += "\\";
    }
    return ownedScratch;
}

std::string windowsDirectory()
{
    const char *windir = getenv("WINDIR");
    return windir ? windir : "C:\\windows";
}

} // namespace conformance_test
