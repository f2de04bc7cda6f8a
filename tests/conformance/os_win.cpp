// Windows side of the scenario programs: binary standard output (so that
// transcripts keep LF line ends), peers by CreateProcess of our own
// executable, scratch files under the user's temporary directory.
#include "conformance.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace conformance {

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

bool startPeer(const std::vector<std::string> &args, Peer *peer)
{
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self)
        return false;
    std::string commandLine = std::string("\"") + self + "\" --peer";
    for (const std::string &a : args)
        commandLine += " " + a; // scenario arguments never hold blanks
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // The peer writes nothing to the transcript: its standard output goes to
    // standard error.
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE inheritable = nullptr;
    if (error && error != INVALID_HANDLE_VALUE &&
        DuplicateHandle(GetCurrentProcess(), error, GetCurrentProcess(), &inheritable, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = inheritable;
        startup.hStdError = inheritable;
    }
    PROCESS_INFORMATION process{};
    BOOL ok = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process);
    if (inheritable)
        CloseHandle(inheritable);
    if (!ok)
        return false;
    CloseHandle(process.hThread);
    peer->id = reinterpret_cast<long long>(process.hProcess);
    return true;
}

bool waitPeer(Peer *peer, int timeoutMs, int *exitCode, bool killOnTimeout)
{
    HANDLE process = reinterpret_cast<HANDLE>(peer->id);
    bool ended = WaitForSingleObject(process, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
    DWORD code = static_cast<DWORD>(-1);
    *exitCode = -1;
    if (ended) {
        GetExitCodeProcess(process, &code);
        *exitCode = static_cast<int>(code);
    } else if (killOnTimeout) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
    } else {
        return false; // still running: the handle stays open
    }
    CloseHandle(process);
    return ended;
}

void killPeer(Peer *peer)
{
    TerminateProcess(reinterpret_cast<HANDLE>(peer->id), 137);
}

} // namespace conformance
