// A tiny console auto, built only from the installed development kit: it
// attaches to the infodriver of a device, writes one slot, and waits (at most
// five seconds) for the driver's notice of that write.
// Usage: tiny-auto DEVICE SLOT TEXT
// Exit codes: 0 written and notified, 1 no driver, 2 bad command line,
// 3 write refused, 4 no notice in time.
#include <kxInfodriver.h>
#include <w32layer.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class Auto : public IkxInfodriverCallback {
public:
    void onConnected(int device) override { std::printf("connected to device %d\n", device); }
    void onSlotNotify(int device, int index, const std::string &text) override
    {
        std::printf("device %d slot %d now \"%s\"\n", device, index, text.c_str());
        lastNotified = index;
    }
    void onDisconnected(int device) override
    {
        std::printf("device %d closed\n", device);
        closed = true;
    }

    int lastNotified = 0;
    bool closed = false;
};

// Runs the message loop until `done` or the deadline: slot notices reach the
// callback only from here.
template <class Done> bool dispatchUntil(Done done, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd events{w32EventFd(), POLLIN, 0};
        poll(&events, 1, int(left.count()));
        w32DispatchPending();
    }
    return true;
}

bool readNumber(const char *text, unsigned long max, unsigned long *value)
{
    char *end = nullptr;
    *value = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' && *value >= 1 && *value <= max;
}

} // namespace

int main(int argc, char **argv)
{
    unsigned long device = 0;
    unsigned long slot = 0;
    if (argc != 4 || !readNumber(argv[1], 65535, &device) || !readNumber(argv[2], 65535, &slot)) {
        std::fprintf(stderr, "usage: tiny-auto DEVICE SLOT TEXT\n");
        return 2;
    }
    Auto callbacks;
    kxInfodriver client(&callbacks, "tiny-auto");
    if (client.connect(int(device), 2, 0)) {
        std::fprintf(stderr, "tiny-auto: no infodriver for device %lu\n", device);
        return 1;
    }
    if (client.updateSlot(unsigned(slot), argv[3], false)) {
        std::fprintf(stderr, "tiny-auto: the client refused the write (see the debugger output)\n");
        return 3;
    }
    std::printf("wrote slot %lu\n", slot);
    std::fflush(stdout);
    // A driver that closes meanwhile sends no notice any more; one already
    // queued still arrives.
    dispatchUntil([&] { return callbacks.lastNotified == int(slot) || callbacks.closed; },
                  std::chrono::seconds(5));
    return callbacks.lastNotified == int(slot) ? 0 : 4;
}
