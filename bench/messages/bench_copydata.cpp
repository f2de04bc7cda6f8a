// WM_COPYDATA of 1, 16 and 64 MiB to a window of another process, whose
// procedure reads every byte, against memcpy of the same size measured in
// the same run. Then the line between copies inside the frame and copies in
// a memory file: each size both ways (W32_COPYDATA_INLINE_MAX), to show
// where the file starts to pay.
#include "bench_harness.h"
#include "receiver.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace zabench;

namespace {

// A sum of every byte, as fast as memory allows: the receiver must really
// have the data, not only a mapping of it.
LRESULT sumOf(const void *data, size_t size)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    uint64_t sum = size;
    size_t words = size / 8;
    for (size_t i = 0; i < words; ++i) {
        uint64_t w;
        std::memcpy(&w, p + i * 8, 8);
        sum += w;
    }
    for (size_t i = words * 8; i < size; ++i)
        sum += p[i];
    return static_cast<LRESULT>(sum & 0x7FFFFFFF);
}

bool readEveryByte(HWND, UINT msg, WPARAM, LPARAM lParam, LRESULT *result)
{
    if (msg != WM_COPYDATA)
        return false;
    const auto *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
    *result = sumOf(cds->lpData, cds->cbData);
    return true;
}

struct Copier {
    HWND target;
    std::vector<unsigned char> data;
    std::vector<unsigned char> copy;
    LRESULT expected;
    bool wrong = false;

    Copier(HWND t, size_t size) : target(t), data(size), copy(size)
    {
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<unsigned char>(i * 31 + (i >> 12));
        std::memset(copy.data(), 0, size); // its pages exist before memcpy is timed
        expected = sumOf(data.data(), size);
    }
    // Seconds per copy, n copies.
    double send(int n)
    {
        COPYDATASTRUCT cds{1, static_cast<DWORD>(data.size()), data.data()};
        const double start = nowSeconds();
        for (int i = 0; i < n; ++i)
            if (SendMessageA(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)) != expected)
                wrong = true;
        return (nowSeconds() - start) / n;
    }
    double memcpyOnce(int n)
    {
        const double start = nowSeconds();
        for (int i = 0; i < n; ++i)
            std::memcpy(copy.data(), data.data(), data.size());
        return (nowSeconds() - start) / n;
    }
};

std::string sizeText(size_t size)
{
    return size >= (1u << 20) ? std::to_string(size >> 20) + " MiB"
                              : std::to_string(size >> 10) + " KiB";
}

} // namespace

int main(int argc, char **argv)
{
    if (const char *name = argText(argc, argv, "--receiver", nullptr))
        return runReceiver(name, readEveryByte);

    const int rounds = static_cast<int>(argLong(argc, argv, "--rounds", 7));
    const long scale = argLong(argc, argv, "--scale", 1); // more copies per round
    startWatchdog(600, "the WM_COPYDATA benchmark");
    const int cpu = benchCpu();
    const bool pinned = pinToCpu(cpu);

    ReceiverPeer receiver;
    HWND target = receiver.window;
    if (!target)
        return 1;
    bool wrong = false;
    std::printf("WM_COPYDATA to another process (its procedure reads every byte), %d rounds, %s "
                "CPU %d\n",
                rounds, pinned ? "pinned to" : "NOT pinned to", cpu);

    const struct {
        size_t size;
        int perRound;
    } large[] = {{1u << 20, 16}, {16u << 20, 2}, {64u << 20, 1}};
    for (auto &l : large) {
        Copier c(target, l.size);
        const int n = static_cast<int>(l.perRound * scale);
        PairStats p = alternate(
            rounds, [&] { return c.memcpyOnce(n); }, [&] { return c.send(n); });
        wrong |= c.wrong;
        std::printf("  %-7s SendMessageA median %8.2f ms (min %.2f, max %.2f); memcpy %.2f ms\n",
                    sizeText(l.size).c_str(), p.b.median * 1e3, p.b.min * 1e3, p.b.max * 1e3,
                    p.a.median * 1e3);
        printRow("WM_COPYDATA " + sizeText(l.size) + " to another process", p.b.median * 1e3, "ms",
                 p.a.median * 1e3, "", "baseline: memcpy of the same size");
    }

#ifndef _WIN32
    // Inside the frame against in a memory file, size by size.
    const struct {
        size_t size;
        int perRound;
    } line[] = {{4u << 10, 400},  {16u << 10, 200}, {32u << 10, 100}, {40u << 10, 100},
                {48u << 10, 100}, {64u << 10, 100}, {256u << 10, 40}, {1u << 20, 16}};
    for (auto &l : line) {
        Copier c(target, l.size);
        const int n = static_cast<int>(l.perRound * scale);
        PairStats p = alternate(
            rounds,
            [&] {
                setenv("W32_COPYDATA_INLINE_MAX", "1048576", 1);
                return c.send(n);
            },
            [&] {
                setenv("W32_COPYDATA_INLINE_MAX", "0", 1);
                return c.send(n);
            });
        unsetenv("W32_COPYDATA_INLINE_MAX");
        wrong |= c.wrong;
        std::printf("  %-7s inside the frame %8.1f us, in a memory file %8.1f us\n",
                    sizeText(l.size).c_str(), p.a.median * 1e6, p.b.median * 1e6);
        printRow("WM_COPYDATA " + sizeText(l.size) + " in a memory file", p.b.median * 1e6, "us",
                 p.a.median * 1e6, "", "baseline: inside the frame");
    }
#endif
    SendMessageA(target, benchQuit, 0, 0);
    receiver.peer.wait(10000);
    if (wrong)
        std::printf("  WRONG ANSWERS: some copies did not arrive whole\n");
    return wrong ? 1 : 0;
}
