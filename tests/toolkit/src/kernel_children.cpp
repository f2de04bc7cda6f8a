// Child modes: when W32_KTEST_CHILD is set, this test program does one job
// before GoogleTest starts and exits with 0 on success.
#include "za_test/kernel_children.h"

#include <windows.h>

#include <grp.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace za_test::kernel_children {

// The list is built on the first call and shared by every caller. It covers an empty text, CRLF,
// bytes outside printable ASCII and a 257-byte line.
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
    // Each line is kBurstLineLength bytes including its line feed, filled with the tag's first
    // character, or with '?' when W32_KTEST_TAG is unset or empty, so that lines from differently
    // tagged children differ.
    std::string line(kBurstLineLength - 1, tag && *tag ? *tag : '?');
    line += '\n';
    for (int i = 0; i < kBurstLines; ++i)
        OutputDebugStringA(line.c_str());
    return 0;
}

// Waits up to 20 s for path to exist; the test's own bound turns a lost
// signal into a failure rather than a hang.
void writeFileQuietly(const std::string &path)
{
    // Creates or truncates the file only to make it exist; a failure to open is ignored.
    FILE *made = fopen(path.c_str(), "w");
    if (made)
        fclose(made);
}

bool awaitFile(const std::string &path)
{
    struct stat st;
    for (int i = 0; i < 2000; ++i) {
        if (stat(path.c_str(), &st) == 0)
            return true;
        timespec tick{0, 10 * 1000 * 1000};
        nanosleep(&tick, nullptr);
    }
    return false;
}

// Counts deliveries to countSigpipe; volatile sig_atomic_t keeps the handler's write valid.
volatile sig_atomic_t sigpipeHandled = 0;

void countSigpipe(int)
{
    sigpipeHandled = sigpipeHandled + 1;
}

// Exits with 2 without W32_KTEST_FILE, 4 if the file never appears, 5 if the SIGPIPE disposition
// changed or the handler ran, 6 if the mask or the pending set changed, and 0 otherwise.
int debugReaderLeavesChild()
{
    const char *file = getenv("W32_KTEST_FILE");
    const std::string setup = getenv("W32_KTEST_TAG") ? getenv("W32_KTEST_TAG") : "";
    if (!file)
        return 2;
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    // W32_KTEST_TAG picks the starting state: "handler" installs countSigpipe; "pending" keeps the
    // default but blocks SIGPIPE and leaves one raised and pending; anything else keeps the
    // default, unblocked.
    signal(SIGPIPE, setup == "handler" ? countSigpipe : SIG_DFL);
    if (setup == "pending") {
        sigprocmask(SIG_BLOCK, &pipeOnly, nullptr);
        raise(SIGPIPE);
    }
    // Only this line goes out before the wait; the next kLinesAfterLeaving lines go out once the
    // file appears.
    OutputDebugStringA("first line\n");
    if (!awaitFile(file))
        return 4;
    for (int i = 0; i < kLinesAfterLeaving; ++i)
        OutputDebugStringA("after the reader left\n");
    // The program's own state, as it left it.
    struct sigaction action;
    sigaction(SIGPIPE, nullptr, &action);
    sigset_t blocked, pending;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    sigpending(&pending);
    bool wantHandler = setup == "handler";
    // Under the default disposition, an unblocked SIGPIPE would already have ended the process.
    // With the handler installed, its count must still be 0.
    if ((action.sa_handler == countSigpipe) != wantHandler || sigpipeHandled != 0)
        return 5;
    // In "pending" mode, the signal raised at the start must still be both blocked and pending; in
    // the other modes it must be neither.
    if (sigismember(&blocked, SIGPIPE) != (setup == "pending") ||
        sigismember(&pending, SIGPIPE) != (setup == "pending"))
        return 6;
    return 0;
}

int debugStallChild()
{
    const char *file = getenv("W32_KTEST_FILE");
    if (!file)
        return 2;
    // Each line is kStallLineLength bytes: its number padded with dots, then a line feed. For
    // example, 7 becomes "7", then dots up to kStallLineLength - 1 bytes, then "\n".
    for (int i = 0; i < kStallLines; ++i) {
        std::string line = std::to_string(i);
        line.resize(kStallLineLength - 1, '.');
        OutputDebugStringA((line + "\n").c_str());
    }
    // The ".done" mark says every line was handed over; the child then holds until ".go" appears
    // and sends one more line.
    writeFileQuietly(std::string(file) + ".done");
    if (!awaitFile(std::string(file) + ".go"))
        return 4;
    OutputDebugStringA("last\n");
    return 0;
}

int profileWriterChild()
{
    const char *file = getenv("W32_KTEST_FILE");
    const char *tag = getenv("W32_KTEST_TAG");
    if (!file || !tag)
        return 2;
    for (int i = 0; i < kProfileWrites; ++i) {
        // Keys are the tag followed by the index, for example a0, a1 and so on for tag "a", and
        // each key takes the tag as its value.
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
    // Groups are dropped and the gid is set before the uid, because after setuid the process can
    // no longer change them; any failed step exits with 3.
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
        return 3;
    if (WritePrivateProfileStringA("S", "k", value, file))
        return 0;
    DWORD error = GetLastError();
    // Only the error's low byte fits in an exit status, so error 0x105 exits as 5.
    return error == 0 ? 1 : static_cast<int>(error & 0xff);
}

int profileWriteLimitedChild()
{
    const char *file = getenv("W32_KTEST_FILE");
    const char *size = getenv("W32_KTEST_SIZE");
    const char *limit = getenv("W32_KTEST_LIMIT");
    const char *who = getenv("W32_KTEST_TAG");
    if (!file || !size || !limit)
        return 2;
    // Only the W32_KTEST_TAG value "other" switches to user kOtherUser; otherwise the write runs
    // as the current user.
    if (who && strcmp(who, "other") == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0))
        return 3;
    // SIGXFSZ is ignored so that a write past the limit fails with an error instead of ending the
    // process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit fileSize{strtoul(limit, nullptr, 10), RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
        return 4;
    // The value is W32_KTEST_SIZE bytes of 'x', so its size against W32_KTEST_LIMIT decides
    // whether the rewritten file fits.
    std::string value(strtoul(size, nullptr, 10), 'x');
    if (WritePrivateProfileStringA("A", "a", value.c_str(), file))
        return 0;
    DWORD error = GetLastError();
    return error == 0 ? 1 : static_cast<int>(error & 0xff);
}

size_t addressSpaceInUse()
{
    // The first field of statm is the program's total size in pages; a missing or unreadable file
    // gives 0.
    unsigned long pages = 0;
    if (FILE *statm = fopen("/proc/self/statm", "r")) {
        if (fscanf(statm, "%lu", &pages) != 1)
            pages = 0;
        fclose(statm);
    }
    // For example, 5000 pages of 4096 bytes give 20480000 bytes.
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Each call either gives the file's answer or fails cleanly for lack of
// memory; 0 when all answered, 8 when all failed cleanly.
int profileReadLimitedChild()
{
    const char *file = getenv("W32_KTEST_FILE");
    const char *limit = getenv("W32_KTEST_LIMIT");
    if (!file || !limit)
        return 2;
    // A leading '=' sets the limit outright, as in "=100000000"; otherwise the number is headroom
    // added to current use, so 1048576 with 20 MB in use allows about 21 MB.
    size_t bytes = limit[0] == '=' ? strtoull(limit + 1, nullptr, 10)
                                   : addressSpaceInUse() + strtoull(limit, nullptr, 10);
    rlimit space{bytes, bytes};
    if (setrlimit(RLIMIT_AS, &space) != 0)
        return 3;
    int answered = 0, failedCleanly = 0;
    // A call counts as answered when it returns the file's data. It counts as a clean failure only
    // when it returns the fallback and GetLastError says ERROR_NOT_ENOUGH_MEMORY; SetLastError(0)
    // before each call keeps an earlier error from counting.
    auto check = [&](bool answer, bool cleanFailure) {
        answered += answer;
        failedCleanly += cleanFailure && GetLastError() == ERROR_NOT_ENOUGH_MEMORY;
    };
    char buffer[64];
    SetLastError(0);
    DWORD length = GetPrivateProfileStringA("Last", "key", "def  ", buffer, sizeof buffer, file);
    // A clean failure must return the default with its trailing blanks dropped, which is "def"
    // with length 3.
    check(length == 5 && strcmp(buffer, "value") == 0, length == 3 && strcmp(buffer, "def") == 0);
    SetLastError(0);
    UINT number = GetPrivateProfileIntA("Last", "number", 77, file);
    check(number == 42, number == 77);
    SetLastError(0);
    length = GetPrivateProfileStringA("Last", nullptr, "", buffer, sizeof buffer, file);
    // A null key lists every key of the section, each ending in NUL, plus a final NUL: "key" and
    // "number" give 4 + 7 = 11 counted bytes and 12 compared bytes.
    check(length == 11 && memcmp(buffer, "key\0number\0", 12) == 0, length == 0);
    SetLastError(0);
    length = GetPrivateProfileStringA(nullptr, nullptr, "", buffer, sizeof buffer, file);
    // A null section lists the section names the same way: "Last" gives 5, so the file must hold
    // only that section at this point.
    check(length == 5 && memcmp(buffer, "Last\0\0", 6) == 0, length == 0);
    SetLastError(0);
    BOOL written = WritePrivateProfileStringA("New", "k", "v", file);
    check(written, !written);
    // VmHWM, as getrusage's figure keeps the parent's peak across exec.
    if (FILE *status = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, status)) {
            if (strncmp(line, "VmHWM:", 6) == 0)
                fprintf(stderr, "peak %s", line + 6 + strspn(line + 6, " \t"));
        }
        fclose(status);
    }
    if (answered == 5)
        return kReadLimitedOk;
    if (failedCleanly == 5)
        return kReadLimitedOutOfMemory;
    // Mixed results exit as 10 plus the number answered; for example, 3 answered gives 13.
    return 10 + answered;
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
    {"debug-reader-leaves", debugReaderLeavesChild},
    {"debug-stall", debugStallChild},
    {"profile-writer", profileWriterChild},
    {"profile-write-as-other-user", profileWriteAsOtherUserChild},
    {"profile-write-limited", profileWriteLimitedChild},
    {"profile-read-limited", profileReadLimitedChild},
    {"fork-inside", forkInsideCallChild},
    {"debug-pieces", debugPiecesChild},
};

// Runs before main(), so a child never enters GoogleTest.
__attribute__((constructor)) void runChildMode()
{
    const char *wanted = getenv("W32_KTEST_CHILD");
    if (!wanted)
        return;
    // The first matching name wins, and its result becomes the exit status through _exit, which
    // skips atexit handlers and static destructors; an unknown name exits with 99.
    for (const Mode &mode : modes) {
        if (strcmp(mode.name, wanted) == 0)
            _exit(mode.run());
    }
    _exit(99);
}

} // namespace
} // namespace za_test::kernel_children
