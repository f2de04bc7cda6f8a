/*
 * Times, per receiver, a bare bridge exchange and a plain SendMessageA round trip from a sender
 * window here to N receiver processes, each a copy of this same program. Receivers starts and
 * stops those peers. measureReceivers alternates the two timed loops over all receiver windows and
 * turns any wrong answer into zero figures.
 */
#include "bridge_floor.h"

#include "bench_harness.h"
#include "bridge_ends.h"
#include "receiver.h"
#include "vornwm32.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zabench {

namespace {

constexpr int textLength = 40; // about a stamped slot text

struct Receivers {
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<HWND> windows;

    // Stops at the first peer whose window is not found within 20000 ms; the destructor still
    // quits and waits for the peers already started.
    bool start(int count)
    {
        const std::string base = receiverName();
        for (int i = 0; i < count; ++i) {
            const std::string name = base + "-" + std::to_string(i);
            peers.push_back(std::make_unique<Peer>(selfProgram(), std::vector<std::string>{
                                                                      "--bridge-receiver=" + name}));
            HWND w = peers.back()->started() ? findReceiver(name.c_str(), 20000) : nullptr;
            if (!w)
                return false;
            windows.push_back(w);
        }
        return true;
    }
    ~Receivers()
    {
        for (HWND w : windows)
            SendMessageA(w, benchQuit, 0, 0);
        for (auto &p : peers)
            p->wait(10000);
    }
};

} // namespace

int runBridgeFloorReceiver(const char *windowName)
{
    return runReceiver(windowName, bridgeReceiverExtra);
}

ReceiverFigures measureReceivers(int receivers, int exchanges, int rounds)
{
    HWND own = makeBridgeSenderWindow();
    Receivers group;
    if (!own || !group.start(receivers))
        return {};
    // Each call fills it with 40 'x' and a NUL at index 40, so bridgeTextSize must exceed 40.
    static char text[bridgeTextSize];
    std::memset(text, 'x', textLength);
    text[textLength] = '\0';
    // A timed pass makes exchanges times receivers calls (1000 × 8 = 8000), so dividing by this
    // gives seconds per call to one receiver.
    const double perRound = static_cast<double>(exchanges) * receivers;
    bool wrong = false;
    auto bridged = [&] {
        const double start = nowSeconds();
        // i is passed cut to 16 bits, so 70000 becomes 4464; any result other than textLength
        // marks the run wrong.
        for (int i = 0; i < exchanges; ++i)
            for (HWND target : group.windows)
                wrong |= bridgeSend(own, target, bridgeCarried, i & 0xFFFF,
                                    reinterpret_cast<LPARAM>(text), 0, 1) != textLength;
        return (nowSeconds() - start) / perRound;
    };
    auto plain = [&] {
        const double start = nowSeconds();
        // Each receiver must answer benchPing i with i + 1.
        for (int i = 0; i < exchanges; ++i)
            for (HWND target : group.windows)
                wrong |= SendMessageA(target, benchPing, static_cast<WPARAM>(i), 0) != i + 1;
        return (nowSeconds() - start) / perRound;
    };
    const PairStats p = alternate(rounds, bridged, plain);
    DestroyWindow(own);
    if (wrong)
        return {};
    // a holds the bridged medians and b the plain ones, in the order they were given to alternate.
    return {p.a.median, p.b.median};
}

} // namespace zabench
