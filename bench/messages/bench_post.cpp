// PostMessageA to a window of another process, as posts per second, against
// one-way writes of the same size over a socketpair to another process,
// measured alternately in the same run; with one posting thread and with
// two. Both are timed until the other side has taken everything (the
// receiver's procedure has run for every post, the reader has read every
// byte), so that a post that only fills a buffer is not counted as done.
// The time until the last PostMessageA returned is printed too. A post is
// one-way: the poster never waits for the receiver.
#include "bench_harness.h"
#include "receiver.h"

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace zabench;

namespace {

constexpr UINT benchPost = WM_APP + 10;  // counted
constexpr UINT benchCount = WM_APP + 11; // returns the count, and forgets it
constexpr size_t kPostBytes = 40;        // what one post takes in its channel

long g_count = 0;

bool countPosts(HWND, UINT msg, WPARAM, LPARAM, LRESULT *result)
{
    if (msg == benchPost) {
        ++g_count;
        *result = 0;
        return true;
    }
    if (msg == benchCount) {
        *result = g_count;
        g_count = 0;
        return true;
    }
    return false;
}

double g_lastPostingOnly = 0; // seconds per post until the last call returned

// Posts n messages from each of `threads` threads; seconds per post until
// the receiver has handled them all. A post refused for the receiver's
// quota is tried again; refusals are counted in `refused`, other failures
// in `failed`.
double postBurst(HWND target, int n, int threads, long &refused, long &failed)
{
    std::atomic<long> quota{0}, other{0};
    auto run = [&] {
        for (int i = 0; i < n; ++i) {
            while (!PostMessageA(target, benchPost, static_cast<WPARAM>(i), 0)) {
                if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) {
                    ++other;
                    break;
                }
                ++quota;
                usleep(100);
            }
        }
    };
    double start = nowSeconds();
    std::vector<std::thread> extra;
    for (int t = 1; t < threads; ++t)
        extra.emplace_back(run);
    run();
    for (auto &t : extra)
        t.join();
    long total = static_cast<long>(n) * threads, seen = 0;
    g_lastPostingOnly = (nowSeconds() - start) / total;
    // Sent messages are served before posted ones: asking is cheap next to
    // the posts, and repeats until the procedure has seen them all.
    for (double until = nowSeconds() + 30; seen < total - other && nowSeconds() < until;)
        seen += SendMessageA(target, benchCount, 0, 0);
    double took = nowSeconds() - start;
    refused += quota;
    failed += other + (total - other - seen);
    return took / total;
}

// One-way writes of kPostBytes from each of `threads` threads, each over its
// own socketpair to a reading process; seconds per write.
class SocketWrites {
public:
    // Each reader answers one byte once it has read n writes.
    SocketWrites(int threads, int n)
    {
        for (int t = 0; t < threads; ++t) {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
                return;
            pid_t pid = fork();
            if (pid == 0) {
                close(sv[0]);
                char buf[65536];
                size_t got = 0, round = static_cast<size_t>(n) * kPostBytes;
                for (ssize_t r; (r = read(sv[1], buf, sizeof buf)) > 0;) {
                    got += static_cast<size_t>(r);
                    if (got >= round) {
                        got -= round;
                        char done = 1;
                        if (write(sv[1], &done, 1) != 1)
                            break;
                    }
                }
                _exit(0);
            }
            close(sv[1]);
            fds_.push_back(sv[0]);
            readers_.push_back(pid);
        }
    }
    ~SocketWrites()
    {
        for (int fd : fds_)
            close(fd);
        for (pid_t pid : readers_)
            waitpid(pid, nullptr, 0);
    }
    double burst(int n)
    {
        auto run = [this, n](int fd) {
            char msg[kPostBytes] = {1};
            for (int i = 0; i < n; ++i)
                if (write(fd, msg, sizeof msg) != static_cast<ssize_t>(sizeof msg) && errno != EINTR)
                    return;
            char done;
            while (read(fd, &done, 1) < 0 && errno == EINTR) {
            }
        };
        double start = nowSeconds();
        std::vector<std::thread> extra;
        for (size_t t = 1; t < fds_.size(); ++t)
            extra.emplace_back(run, fds_[t]);
        run(fds_[0]);
        for (auto &t : extra)
            t.join();
        return (nowSeconds() - start) / (static_cast<double>(n) * fds_.size());
    }

private:
    std::vector<int> fds_;
    std::vector<pid_t> readers_;
};

} // namespace

int main(int argc, char **argv)
{
    if (const char *name = argText(argc, argv, "--receiver", nullptr))
        return runReceiver(name, countPosts);

    // Below the receiver's quota, so that a round measures posting, not
    // waiting for room.
    const int iterations = static_cast<int>(argLong(argc, argv, "--iterations", 4000));
    const int rounds = static_cast<int>(argLong(argc, argv, "--rounds", 7));
    startWatchdog(300, "the PostMessageA benchmark");
    const int cpu = benchCpu();
    const bool pinned = pinToCpu(cpu);

    ReceiverPeer receiver;
    HWND target = receiver.window;
    if (!target)
        return 1;

    long refused = 0, failed = 0;
    std::printf("PostMessageA to another process, %d x %d per thread, %s CPU %d\n", iterations,
                rounds, pinned ? "pinned to" : "NOT pinned to", cpu);
    for (int threads : {1, 2}) {
        SocketWrites raw(threads, iterations);
        std::vector<double> postingOnly;
        PairStats p = alternate(
            rounds, [&] { return raw.burst(iterations); },
            [&] {
                double r = postBurst(target, iterations, threads, refused, failed);
                postingOnly.push_back(g_lastPostingOnly);
                return r;
            });
        std::printf("  %d thread(s): PostMessageA  %9.0f posts/s  (median %.2f us)\n", threads,
                    1 / p.b.median, p.b.median * 1e6);
        std::printf("  %d thread(s): PostMessageA  %9.0f returned/s (until the last call returned)\n",
                    threads, 1 / summarize(postingOnly).median);
        std::printf("  %d thread(s): socket write  %9.0f writes/s (median %.2f us, %zu B)\n",
                    threads, 1 / p.a.median, p.a.median * 1e6, kPostBytes);
        printRow("PostMessageA to another process, " + std::to_string(threads) + " thread(s)",
                 p.b.median * 1e6, "us/post", p.a.median * 1e6, "<= 2x",
                 failed ? "posts lost or failed" : "");
    }
    if (refused)
        std::printf("  %ld posts refused for the quota and tried again\n", refused);
    if (failed)
        std::printf("  FAILED: %ld posts failed or never arrived\n", failed);
    SendMessageA(target, benchQuit, 0, 0);
    receiver.peer.wait(10000);
    return failed ? 1 : 0;
}
