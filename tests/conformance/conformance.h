// Scenario programs written once against the Win32 API. Each scenario prints
// a transcript of what it observed; the same source runs on our Linux layer
// and on Windows (Wine), and both transcripts must match the expected one.
// Transcripts hold only facts that do not depend on the platform: never raw
// handle values, addresses or timings.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace conformance {

// One line (or part of one) of the transcript, printf style.
void say(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A text made printable: \r, \n, \t, \\ and bytes outside 0x20..0x7e escaped.
std::string escaped(const std::string &text);
std::string escaped(const char *text, size_t length);

// The handle as the 32-bit number that travels in messages.
DWORD handleValue(HWND window);
HWND handleFrom(DWORD value);

// Runs the calling thread's messages (sent ones included) until done()
// holds or timeoutMs passes; returns done().
bool pumpUntil(const std::function<bool()> &done, int timeoutMs);

// Process handling and files, one implementation per OS.
struct Peer {
    long long id = 0; // pid on Linux, process handle on Windows
};
// Starts this program again as a peer: "--peer <args...>".
bool startPeer(const std::vector<std::string> &args, Peer *peer);
// Waits for the peer to end; false on timeout, after which the peer is
// killed when killOnTimeout (and may be waited for again otherwise).
bool waitPeer(Peer *peer, int timeoutMs, int *exitCode, bool killOnTimeout = true);
// Ends the peer at once, as a crash would (its windows are not destroyed).
void killPeer(Peer *peer);
// A directory of this run for scratch files, as the API spells it (with a
// trailing separator), created on first use and removed at exit.
std::string scratchDir();
// Reads a whole file by the path the API uses; false when it cannot.
bool readWholeFile(const std::string &path, std::string *content);
bool writeWholeFile(const std::string &path, const std::string &content);
// Per-OS start-up (binary standard output, a private station on Linux for
// the main process, which its peers inherit).
void initProcess(bool peer);
void finishProcess();

using ScenarioFunction = int (*)(const std::vector<std::string> &args);
struct Scenario {
    const char *name;
    ScenarioFunction main;
    ScenarioFunction peer; // may be null
};
std::vector<Scenario> &scenarios();
struct Registration {
    Registration(const char *name, ScenarioFunction main, ScenarioFunction peer)
    {
        scenarios().push_back({name, main, peer});
    }
};

} // namespace conformance

#define CONFORMANCE_SCENARIO(name, main, peer) \
    static const ::conformance::Registration registration_##name(#name, main, peer)
