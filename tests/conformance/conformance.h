// Scenario programs written once against the Win32 API. Each scenario prints
// a transcript of what it observed; the same source runs on our Linux layer
// and on Windows (Wine), and both transcripts must match the expected one.
// Transcripts hold only facts that do not depend on the platform: never raw
// handle values, addresses or timings.
#pragma once

#include <windows.h>

#include "za_test/pump.h"

#include <functional>
#include <string>
#include <vector>

namespace conformance_test {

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
using za_test::pumpUntil;

// Files, one implementation per OS.
// A directory of this run for scratch files, as the API spells it (with a
// trailing separator), created on first use and removed at exit.
std::string scratchDir();
// Reads a whole file by the path the API uses; false when it cannot.
bool readWholeFile(const std::string &path, std::string *content);
bool writeWholeFile(const std::string &path, const std::string &content);
bool removeWholeFile(const std::string &path);
// The Windows directory, as the API spells it, without a trailing
// separator: on Windows where WINDIR points; on Linux a scratch directory
// of this run that becomes the layer's Windows directory (WINDIR), so that
// no file of the user's is touched.
std::string windowsDirectory();
// Per-OS start-up (binary standard output on Windows); the program's
// private station on Linux, which its peers inherit.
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

} // namespace conformance_test

#define CONFORMANCE_SCENARIO(name, main, peer)                                                     \
    static const ::conformance_test::Registration registration_##name(#name, main, peer)
