// Profile reads and writes against the bare system calls that do the same
// work, measured in the same run: what the reader's checks cost (a marker
// of an unfinished in-place write, temporaries of dead writers) and what a
// replacement costs beside writing, syncing and renaming a file by hand.
#include "bench_harness.h"

#include <windows.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

using namespace zabench;

namespace {

std::string sampleProfile()
{
    std::string text = "; settings\r\n[A]\r\na=1\r\n[Filler]\r\n";
    for (int i = 0; text.size() < 4000; ++i)
        text += "f" + std::to_string(i) + "=" + std::string(40, char('a' + i % 26)) + "\r\n";
    return text + "[B]\r\nb=2\r\n";
}

// Seconds per call of body, n calls.
template <typename Body> double perCall(int n, Body body)
{
    double start = nowSeconds();
    for (int i = 0; i < n; ++i)
        body(i);
    return (nowSeconds() - start) / n;
}

} // namespace

int main(int argc, char **argv)
{
    const int reads = static_cast<int>(argLong(argc, argv, "--reads", 20000));
    const int writes = static_cast<int>(argLong(argc, argv, "--writes", 300));
    const int rounds = static_cast<int>(argLong(argc, argv, "--rounds", 5));
    startWatchdog(600, "bench_profile");
    char dirTemplate[] = "/tmp/bench_profile.XXXXXX";
    if (!mkdtemp(dirTemplate))
        return 1;
    const std::string dir = dirTemplate;
    const std::string file = dir + "/settings.ini";
    const std::string content = sampleProfile();
    {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, content.data(), content.size()) != ssize_t(content.size()))
            return 1;
        close(fd);
    }
    std::printf("profile of %zu bytes, %d reads and %d writes x %d rounds\n", content.size(), reads,
                writes, rounds);

    // Reads: one value through the layer, against open, read, a search for
    // the key and close.
    char value[64];
    PairStats reading = alternate(
        rounds,
        [&] {
            return perCall(reads, [&](int) {
                GetPrivateProfileStringA("B", "b", "", value, sizeof value, file.c_str());
            });
        },
        [&] {
            return perCall(reads, [&](int) {
                char buffer[8192];
                int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
                ssize_t got = read(fd, buffer, sizeof buffer);
                close(fd);
                if (got > 0 && !memmem(buffer, size_t(got), "[B]", 3))
                    std::abort();
            });
        });

    // Writes: a value changed through the layer (replaced atomically),
    // against writing the whole file to a temporary, fsync and rename.
    const std::string temp = dir + "/.by-hand";
    PairStats replaced = alternate(
        rounds,
        [&] {
            return perCall(writes, [&](int i) {
                WritePrivateProfileStringA("A", "a", i % 2 ? "1" : "2", file.c_str());
            });
        },
        [&] {
            return perCall(writes, [&](int) {
                int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (write(fd, content.data(), content.size()) != ssize_t(content.size()))
                    std::abort();
                fsync(fd);
                close(fd);
                rename(temp.c_str(), (dir + "/by-hand.ini").c_str());
            });
        });
    auto show = [](const char *what, const Stats &s) {
        std::printf("  %-40s median %8.2f us  (min %.2f, max %.2f)\n", what, s.median * 1e6,
                    s.min * 1e6, s.max * 1e6);
    };
    show("GetPrivateProfileStringA", reading.a);
    show("open, read, search, close", reading.b);
    show("WritePrivateProfileStringA (replaced)", replaced.a);
    show("temporary, fsync, rename by hand", replaced.b);
    printRow("profile read of one value", reading.a.median * 1e6, "us", reading.b.median * 1e6, "");
    printRow("profile write, replaced", replaced.a.median * 1e6, "us", replaced.b.median * 1e6, "");
    std::string clean = "rm -rf '" + dir + "'";
    return system(clean.c_str()) == 0 ? 0 : 1;
}
