// The clients' side of scripts/soak.sh --clients: short-lived clients of
// one stand-in, one after another. Each lives in a process of its own: it
// attaches to the device, writes its own text into a slot and waits for the
// stand-in's notice of that write, then ends. Every tenth is killed at a
// random moment of its life instead (often in the middle of its write).
// Every 1000 lifetimes, and at the end, it prints the stand-in's figures:
//   lifetimes <n> standin_fds=<open descriptors> standin_rss_kb=<KiB>
//   station_files=<entries and process files> unnoticed=<live clients without notice>
// Usage: soak_clients DEVICE COUNT STANDIN_PID
// Exit status: 0 when every client that was not killed had its notice.
#include "kxInfodriver.h"
#include "w32layer.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Notices : IkxInfodriverCallback {
    std::string wanted;
    bool seen = false;
    void onSlotNotify(int, int, const std::string &text) override { seen = seen || text == wanted; }
};

long long nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// One client's life; the exit status says whether its notice came.
int clientLife(int device, int index)
{
    Notices notices;
    notices.wanted = "soak " + std::to_string(index);
    kxInfodriver client(&notices, "kxInfodriver");
    if (client.connect(device, 1, 0))
        return 3;
    if (client.updateSlot(static_cast<unsigned>(index % 100 + 1), notices.wanted, false))
        return 4;
    pollfd fd{w32EventFd(), POLLIN, 0};
    for (long long until = nowMs() + 10000; !notices.seen && nowMs() < until;)
        if (poll(&fd, 1, 100) > 0)
            w32DispatchPending();
    client.disconnect();
    return notices.seen ? 0 : 1;
}

long countEntries(const std::string &dir)
{
    long n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

long residentKb(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

void report(long lifetimes, int standin, long unnoticed)
{
    const char *station = std::getenv("W32_STATION");
    std::string st = station ? station : "";
    std::printf("lifetimes %ld standin_fds=%ld standin_rss_kb=%ld station_files=%ld unnoticed=%ld\n",
                lifetimes, countEntries("/proc/" + std::to_string(standin) + "/fd"),
                residentKb(standin), countEntries(st + "/w") + countEntries(st + "/p"), unnoticed);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || std::atoi(argv[1]) <= 0 || std::atol(argv[2]) <= 0 || std::atoi(argv[3]) <= 0) {
        std::fprintf(stderr, "usage: soak_clients DEVICE COUNT STANDIN_PID\n");
        return 2;
    }
    const int device = std::atoi(argv[1]);
    const long count = std::atol(argv[2]);
    const int standin = std::atoi(argv[3]);
    srand(static_cast<unsigned>(getpid()));
    long unnoticed = 0, killed = 0;
    report(0, standin, 0);
    for (long i = 1; i <= count; ++i) {
        // This process never uses the layer: each child starts with none of it.
        pid_t child = fork();
        if (child < 0) {
            std::perror("soak_clients: fork");
            return 2;
        }
        if (child == 0)
            _exit(clientLife(device, static_cast<int>(i)));
        bool kill = i % 10 == 0;
        if (kill) {
            usleep(static_cast<useconds_t>(rand() % 20000));
            ::kill(child, SIGKILL);
            ++killed;
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!kill && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
            ++unnoticed;
            std::fprintf(stderr, "soak_clients: client %ld ended with status %d\n", i, status);
        }
        if (i % 1000 == 0 || i == count)
            report(i, standin, unnoticed);
    }
    std::printf("clients %ld, killed %ld, without their notice %ld\n", count, killed, unnoticed);
    return unnoticed == 0 ? 0 : 1;
}
