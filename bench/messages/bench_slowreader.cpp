// A cross-process SendMessageA round trip while another peer of the same
// receiver reads its answers slowly: it has sent many requests and takes
// one answer a second. Set against the plain round trip measured in the
// same run, alternately; the receiver must serve everyone else as before.
// Linux only: the slow peer speaks the layer's frames on a raw socket.
#include "bench_harness.h"
#include "receiver.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

using namespace zabench;

namespace {

// The layer's frame layout: a 12-byte header, then the body.
struct RawHeader {
    uint32_t size;
    uint16_t type;
    uint16_t flags;
    uint32_t id;
};

std::string frame(uint16_t type, uint32_t id, const std::string &body)
{
    RawHeader h{static_cast<uint32_t>(body.size()), type, 0, id};
    return std::string(reinterpret_cast<const char *>(&h), sizeof h) + body;
}

std::string helloFrame()
{
    std::string body(12, '\0');
    const uint32_t magic = 0x4C323357, pid = static_cast<uint32_t>(getpid());
    const uint16_t version = 1;
    memcpy(&body[0], &magic, 4);
    memcpy(&body[4], &version, 2);
    memcpy(&body[8], &pid, 4);
    return frame(1, 0, body);
}

std::string pingFrame(HWND target, uint32_t id)
{
    std::string body(40, '\0');
    const uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(target));
    const uint32_t msg = benchPing;
    const uint64_t wParam = id;
    memcpy(&body[0], &handle, 4);
    memcpy(&body[4], &msg, 4);
    memcpy(&body[8], &wParam, 8);
    return frame(2, id, body);
}

// A peer that sends `requests` pings at once and then reads one answer a
// second, for as long as it is attached.
class SlowReader {
public:
    SlowReader(const std::string &socketPath, HWND target, int requests)
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return;
        std::string bytes = helloFrame();
        for (int i = 1; i <= requests; ++i)
            bytes += pingFrame(target, static_cast<uint32_t>(i));
        writeFor(bytes, 500);
        reader_ = std::thread([this] {
            char answer[28];
            while (!stop_) {
                recv(fd_, answer, sizeof answer, MSG_DONTWAIT);
                for (int i = 0; i < 100 && !stop_; ++i)
                    usleep(10 * 1000);
            }
        });
        // The receiver has read what it will and filled the socket by now.
        usleep(100 * 1000);
    }
    ~SlowReader()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    bool attached() const { return reader_.joinable(); }

private:
    // Writes what the socket takes within timeoutMs: a receiver that stops
    // reading requests while its answers wait takes only part of them.
    void writeFor(const std::string &bytes, int timeoutMs)
    {
        size_t done = 0;
        const double until = nowSeconds() + timeoutMs / 1000.0;
        while (done < bytes.size() && nowSeconds() < until) {
            ssize_t n =
                send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN) {
                return;
            } else {
                pollfd p{fd_, POLLOUT, 0};
                poll(&p, 1, 20);
            }
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

} // namespace

int main(int argc, char **argv)
{
    if (const char *name = argText(argc, argv, "--receiver", nullptr))
        return runReceiver(name, nullptr);

    const int iterations = static_cast<int>(argLong(argc, argv, "--iterations", 5000));
    const int rounds = static_cast<int>(argLong(argc, argv, "--rounds", 7));
    const int requests = static_cast<int>(argLong(argc, argv, "--requests", 20000));
    startWatchdog(300, "the slow-reader benchmark");
    const int cpu = benchCpu();
    const bool pinned = pinToCpu(cpu);
    const char *stationVar = getenv("W32_STATION");
    if (!stationVar || !*stationVar) {
        std::fprintf(stderr, "bench_slowreader: set W32_STATION (scripts/bench.sh does)\n");
        return 2;
    }
    const std::string station = stationVar;
    // The slow peer must stay attached for the whole measurement: it takes
    // one answer a second, within any stall time the receiver allows.
    setenv("W32_STALL_TIMEOUT_MS", "60000", 1);

    ReceiverPeer receiver;
    HWND target = receiver.window;
    if (!target)
        return 1;
    const std::string socketPath = station + "/p/" + std::to_string(receiver.peer.pid()) + ".sock";

    bool wrong = false, detached = false;
    auto plain = [&] { return sendRoundTrips(target, iterations, wrong); };
    auto besideSlowReader = [&] {
        SlowReader slow(socketPath, target, requests);
        detached |= !slow.attached();
        return sendRoundTrips(target, iterations, wrong);
    };
    PairStats p = alternate(rounds, plain, besideSlowReader);
    SendMessageA(target, benchQuit, 0, 0);
    receiver.peer.wait(10000);

    const double ratio = p.b.median / p.a.median;
    std::printf("SendMessageA beside a slow reader (%d requests, one answer read a second), "
                "%d x %d, %s CPU %d\n",
                requests, iterations, rounds, pinned ? "pinned to" : "NOT pinned to", cpu);
    std::printf("  beside the slow reader  median %7.2f us  (min %.2f, max %.2f)\n",
                p.b.median * 1e6, p.b.min * 1e6, p.b.max * 1e6);
    std::printf("  alone                   median %7.2f us  (min %.2f, max %.2f)\n",
                p.a.median * 1e6, p.a.min * 1e6, p.a.max * 1e6);
    std::printf("  ratio %.2f (target at most 2)\n", ratio);
    if (wrong)
        std::printf("  WRONG ANSWERS: some sends did not return the receiver's result\n");
    if (detached)
        std::printf("  the slow reader could not attach in some rounds\n");
    printRow("SendMessageA beside a slow reader", p.b.median * 1e6, "us", p.a.median * 1e6, "<= 1.1x",
             wrong      ? "wrong answers"
             : detached ? "slow reader not attached"
                        : "");
    return wrong ? 1 : 0;
}
