// A window whose process has ended, normally or killed, no longer exists:
// IsWindow is false and sends and posts fail at once.
#include "conformance.h"

#include "peer_link.h"

using namespace conformance_test;

namespace {

void probe(const char *what, HWND window)
{
    say("%s\n", what);
    for (HWND h : {window, handleFrom(handleValue(window) & 0xFFFF)}) {
        SetLastError(0);
        LRESULT sent = SendMessageA(h, WM_USER + 1, 0, 0);
        DWORD sendError = GetLastError();
        SetLastError(0);
        BOOL posted = PostMessageA(h, WM_USER + 1, 0, 0);
        DWORD postError = GetLastError();
        say("  %s: IsWindow %d, send -> %ld (error %lu), post -> %d (error %lu)\n",
            h == window ? "full handle" : "low 16 bits", IsWindow(h) ? 1 : 0,
            static_cast<long>(sent), static_cast<unsigned long>(sendError), posted ? 1 : 0,
            static_cast<unsigned long>(postError));
    }
}

bool answer(HWND, UINT msg, WPARAM, LPARAM, LRESULT *result)
{
    if (msg != WM_USER + 1)
        return false;
    *result = 5;
    return true;
}

int ownerExitMain(const std::vector<std::string> &)
{
    {
        PeerLink link;
        if (!link.start("owner_exit", answer, {"exit"}))
            return 1;
        say("peer exit code %d\n", link.waitForExit());
        probe("after the owner returned from main", link.peerWindow());
    }
    {
        PeerLink link;
        if (!link.start("owner_exit", answer, {"stay"}))
            return 1;
        probe("while the owner runs", link.peerWindow());
        link.kill();
        probe("after the owner was killed", link.peerWindow());
    }
    return 0;
}

int ownerExitPeer(const std::vector<std::string> &args)
{
    bool leave = args.size() > 1 && args[1] == "exit";
    // Leaving returns from main with the window still there: the system
    // must take it away with the process.
    return runPeer(args, answer, [leave](HWND, HWND) { return !leave; });
}

} // namespace

CONFORMANCE_SCENARIO(owner_exit, ownerExitMain, ownerExitPeer);
