/*
 * Runs one fan-out client and gives the harness its helpers. The client attaches to the device,
 * marks itself ready with an out.ready file, and dispatches messages. Meanwhile Timing turns each
 * notified text starting with 't' into a latency against the stamp that stampText wrote. The
 * latencies go to the file once the driver disconnects or a minute passes with no messages.
 * waitForClients polls for the ready files, and readSamples reads the latencies back.
 */
#include "fanout_client.h"

#include "bench_harness.h"
#include "kxInfodriver.h"
#include "w32layer.h"

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace zabench {

namespace {

struct Timing : IkxInfodriverCallback {
    std::vector<double> latencies;
    bool closed = false;
    void onSlotNotify(int, int, const std::string &text) override
    {
        const double now = nowSeconds();
        // Other texts are ignored; "t12.5000" arriving at 12.5003 gives 0.0003 s.
        if (text.size() > 1 && text[0] == 't')
            latencies.push_back(now - std::strtod(text.c_str() + 1, nullptr));
    }
    void onDisconnected(int) override { closed = true; }
};

bool exists(const std::string &path)
{
    std::ifstream in(path);
    return in.good();
}

} // namespace

std::string stampText()
{
    char text[40];
    std::snprintf(text, sizeof text, "t%.9f", nowSeconds());
    return text;
}

int runFanoutClient(int device, int mode, const std::string &out)
{
    if (device <= 0 || out.empty()) {
        std::fprintf(stderr, "fan-out client: needs --device and --out\n");
        return 2;
    }
    Timing timing;
    // Room for 65536 samples before the vector has to grow.
    timing.latencies.reserve(1 << 16);
    kxInfodriver client(&timing, "kxInfodriver");
    if (client.connect(device, mode, 0)) {
        std::fprintf(stderr, "fan-out client: could not attach to device %d\n", device);
        return 1;
    }
    std::ofstream(out + ".ready") << "ready\n";
    double lastMessage = nowSeconds();
    pollfd fd{w32EventFd(), POLLIN, 0};
    // The minute restarts whenever a poll of up to 1 s ends in dispatched messages.
    while (!timing.closed && nowSeconds() - lastMessage < 60) {
        if (poll(&fd, 1, 1000) > 0 && w32DispatchPending() > 0)
            lastMessage = nowSeconds();
    }
    std::FILE *file = std::fopen(out.c_str(), "w");
    if (!file)
        return 1;
    for (double l : timing.latencies)
        std::fprintf(file, "%.9f\n", l);
    std::fclose(file);
    return timing.closed ? 0 : 1;
}

bool waitForClients(const std::vector<std::string> &outputs, int timeoutMs)
{
    // One deadline shared by all clients, not one for each.
    const double deadline = nowSeconds() + timeoutMs / 1000.0;
    for (const std::string &out : outputs)
        while (!exists(out + ".ready")) {
            if (nowSeconds() > deadline)
                return false;
            poll(nullptr, 0, 5);
        }
    return true;
}

long readSamples(const std::string &out, std::vector<double> &latencies)
{
    std::ifstream in(out);
    long count = 0;
    double l;
    // Stops at end of file or at the first text that is not a number.
    while (in >> l) {
        latencies.push_back(l);
        ++count;
    }
    return count;
}

} // namespace zabench
