// Child modes: when W32_KTEST_CHILD is set, this test program does one job
// before GoogleTest starts and exits with 0 on success.
#include "child_modes.h"

#include <windows.h>

#include <stdlib.h>
#include <grp.h>
#include <string.h>
#include <unistd.h>

namespace ktest {

const std::vector<std::string> &debugTexts()
{
    static const std::vector<std::string> texts = {
        "plain line\n",
        "no line feed",
        "",
        "crlf\r\n",
        std::string("\x01\x7f\x80\xff", 4),
        std::string(256, 'x') + "\n",
    };
    return texts;
}

namespace {

int debugTextsChild()
{
    for (const std::string &text : debugTexts())
        OutputDebugStringA(text.c_str());
    OutputDebugStringA(nullptr);
    return 0;
}

int debugBurstChild()
{
    const char *tag = getenv("W32_KTEST_TAG");
    std::string line(kBurstLineLength - 1, tag && *tag ? *tag : '?');
    line += '\n';
    for (int i = 0; i < kBurstLines; ++i)
        OutputDebugStringA(line.c_str());
    return 0;
}

int profileWriterChild()
{
    const char *file = getenv("W32_KTEST_FILE");
    const char *tag = getenv("W32_KTEST_TAG");
    if (!file || !tag)
        return 2;
    for (int i = 0; i < kProfileWrites; ++i) {
        std::string key = tag + std::to_string(i);
        if (!WritePrivateProfileStringA("T", key.c_str(), tag, file))
            return 1;
    }
    return 0;
}

// Writes one key as user and group 65534, as another user's program would;
// exits with 0 on success, else with the last error (1 when that is 0).
int profileWriteAsOtherUserChild()
{
    const char *file = getenv("W32_KTEST_FILE");
    const char *value = getenv("W32_KTEST_TAG");
    if (!file || !value)
        return 2;
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
        return 3;
    if (WritePrivateProfileStringA("S", "k", value, file))
        return 0;
    DWORD error = GetLastError();
    return error == 0 ? 1 : static_cast<int>(error & 0xff);
}

// The debugger-output texts again, as user 65534.
int debugTextsAsOtherUserChild()
{
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
        return 3;
    return debugTextsChild();
}

struct Mode {
    const char *name;
    int (*run)();
};

const Mode modes[] = {
    {"debug-texts", debugTextsChild},
    {"debug-texts-as-other-user", debugTextsAsOtherUserChild},
    {"debug-burst", debugBurstChild},
    {"profile-writer", profileWriterChild},
    {"profile-write-as-other-user", profileWriteAsOtherUserChild},
};

// Runs before main(), so a child never enters GoogleTest.
__attribute__((constructor)) void runChildMode()
{
    const char *wanted = getenv("W32_KTEST_CHILD");
    if (!wanted)
        return;
    for (const Mode &mode : modes) {
        if (strcmp(mode.name, wanted) == 0)
            _exit(mode.run());
    }
    _exit(99);
}

} // namespace
} // namespace ktest
