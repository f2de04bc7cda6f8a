/*
 * Runs one registered scenario chosen on the command line, either as the main process that prints
 * the transcript or, after --peer, as its peer, and holds the helpers that every scenario shares.
 * Scenarios add themselves to scenarios() through static Registration objects before main runs.
 * main looks a scenario up by name, passes the remaining arguments on as args, moves to a private
 * station, and then brackets the scenario between initProcess and finishProcess. say flushes each
 * piece of text, and escaped and the handle conversions turn bytes and handles into plain
 * printable text.
 */
#include "conformance.h"

#include "za_test/station.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace conformance_test {

void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    // Flushing after every call puts the text out at once, before any later step that might end
    // the process abruptly.
    fflush(stdout);
}

std::string escaped(const char *text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        // The cast to unsigned char makes bytes above 0x7f compare as 0x80..0xff rather than as
        // negative values, so a byte 0xe9 becomes the four characters \xe9.
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20 || c > 0x7e) {
                char hex[8];
                // Each escape is four characters plus the terminator, so the 8-byte buffer always
                // has room; for example, byte 0x01 becomes \x01.
                snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string escaped(const std::string &text)
{
    return escaped(text.data(), text.size());
}

DWORD handleValue(HWND window)
{
    // Only the low 32 bits of the handle are kept, and handleFrom zero-extends them back, so a
    // handle survives the round trip only when its value fits in 32 bits.
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(window));
}

HWND handleFrom(DWORD value)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

std::vector<Scenario> &scenarios()
{
    // A function-local static is built on first use, so Registration objects in other files can
    // push into it whatever the order in which files are initialized.
    static std::vector<Scenario> all;
    return all;
}

} // namespace conformance_test

namespace {

int usage()
{
    // Exit code 2 covers every command-line error, including an unknown scenario and --peer for a
    // scenario that has no peer.
    fprintf(stderr, "usage: conformance SCENARIO | --list | --peer SCENARIO [ARGS...]\n");
    return 2;
}

const conformance_test::Scenario *find(const char *name)
{
    for (const conformance_test::Scenario &s : conformance_test::scenarios())
        if (strcmp(s.name, name) == 0)
            return &s;
    fprintf(stderr, "conformance: no scenario named '%s'\n", name);
    return nullptr;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    if (strcmp(argv[1], "--list") == 0) {
        for (const conformance_test::Scenario &s : conformance_test::scenarios())
            printf("%s\n", s.name);
        return 0;
    }
    bool peer = strcmp(argv[1], "--peer") == 0;
    // With "--peer copydata 4660", first is 2 and args is {"4660"}; with "broadcast", first is 1
    // and args is empty.
    int first = peer ? 2 : 1;
    if (argc <= first)
        return usage();
    const conformance_test::Scenario *scenario = find(argv[first]);
    // A scenario registered with a null peer ends here with 2 when it is asked to run as a peer,
    // and it prints nothing.
    if (!scenario || (peer && !scenario->peer))
        return 2;
    std::vector<std::string> args(argv + first + 1, argv + argc);
    // Every run has a station of its own, so that no window of another
    // program takes part (broadcasts reach every top-level window of a
    // station); peers inherit it through the environment.
    za_test::useProgramStation();
    conformance_test::initProcess(peer);
    int rc = peer ? scenario->peer(args) : scenario->main(args);
    // This is reached only when the scenario returns; a scenario that calls exit skips the removal
    // of the scratch files.
    conformance_test::finishProcess();
    return rc;
}
