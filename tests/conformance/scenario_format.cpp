// wsprintfA's size prefixes and %p: "I32" is a 32-bit argument, "I" one of
// pointer width, "I64" a 64-bit one; %p prints a pointer's bits in
// upper-case hex at pointer width without "0x". Pointer-wide results are
// shown by their width and last eight digits, so that the transcript is the
// same for 32-bit and 64-bit programs.
#include "conformance.h"

#include <string.h>

using namespace conformance_test;

namespace {

struct Row {
    const char *what;
    int (*format)(char *out);
    bool pointerWide;
};

const Row rows[] = {
    {"%I32X of 0x67890A", [](char *out) { return wsprintfA(out, "%I32X", 0x67890Au); }, false},
    {"%I32x of 0xfffedcbb", [](char *out) { return wsprintfA(out, "%I32x", 0xfffedcbbu); }, false},
    {"%I32d of -5", [](char *out) { return wsprintfA(out, "%I32d", -5); }, false},
    {"%08I32X of 0xbeef", [](char *out) { return wsprintfA(out, "%08I32X", 0xbeefu); }, false},
    {"%I64d of -5000000000",
     [](char *out) { return wsprintfA(out, "%I64d", static_cast<long long>(-5000000000LL)); }, false},
    {"%lx of 0xfffedcbb", [](char *out) { return wsprintfA(out, "%lx", 0xfffedcbbu); }, false},
    {"%Ix of (size_t)-1", [](char *out) { return wsprintfA(out, "%Ix", static_cast<size_t>(-1)); },
     true},
    {"%Iu of 1234", [](char *out) { return wsprintfA(out, "%Iu", static_cast<size_t>(1234)); }, false},
    {"%p of -0x12345",
     [](char *out) {
         return wsprintfA(out, "%p", reinterpret_cast<void *>(static_cast<intptr_t>(-0x12345)));
     },
     true},
    {"%p of 0x1234",
     [](char *out) {
         return wsprintfA(out, "%p", reinterpret_cast<void *>(static_cast<uintptr_t>(0x1234)));
     },
     true},
};

int formatMain(const std::vector<std::string> &)
{
    for (const Row &row : rows) {
        char out[1100];
        memset(out, 0, sizeof out);
        int length = row.format(out);
        if (!row.pointerWide) {
            say("%s -> %d \"%s\"\n", row.what, length, escaped(out).c_str());
            continue;
        }
        size_t width = 2 * sizeof(void *);
        size_t actual = strlen(out);
        say("%s -> %s, ending \"%s\"\n", row.what,
            length == static_cast<int>(width) && actual == width ? "pointer width" : "another width",
            escaped(actual >= 8 ? out + actual - 8 : out).c_str());
    }
    return 0;
}

} // namespace

CONFORMANCE_SCENARIO(format, formatMain, nullptr);
