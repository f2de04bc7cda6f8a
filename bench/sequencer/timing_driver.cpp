#include "timing_driver.h"

#include "bench_harness.h"
#include "infodriver_window_name.h"
#include "kxInfodriverProtocol.h"
#include "vezovo32_packet.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zabench {
namespace {

struct Write {
    uint32_t slot;
    std::string text;
    double at;
};

int device = 0;
int expected = 0;
std::vector<Write> writes;

void report()
{
    for (const Write &w : writes)
        std::printf("write %u %s %.9f\n", w.slot, w.text.c_str(), w.at);
    std::printf("done %zu\n", writes.size());
    std::fflush(stdout);
}

LRESULT CALLBACK driverProc(HWND self, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case IFD_REGISTER_LIBRARY:
    case IFD_REGISTER_COPYDATA:
        return 1;
    case IFD_QUERY_MAX_SLOTS:
        return 100;
    case IFD_QUERY_MAX_DEVICES:
    case IFD_QUERY_LIMIT_C052:
    case IFD_QUERY_LIMIT_C05B:
        return 0;
    case IFD_QUERY_STATUS:
        return 1;
    case WM_COPYDATA: {
        const double at = nowSeconds();
        Vezovo32Message m;
        if (vezovo32CheckPacket(reinterpret_cast<const COPYDATASTRUCT *>(lParam), &m) == nullptr &&
            m.msg == IFD_WRITE_SLOT) {
            writes.push_back({m.wParam, m.text, at});
            if (static_cast<int>(writes.size()) == expected) {
                report();
                PostQuitMessage(0);
            }
        }
        return 1;
    }
    default:
        return DefWindowProcA(self, msg, wParam, lParam);
    }
}

} // namespace

int runTimingDriver(int deviceNumber, int expectedWrites)
{
    device = deviceNumber;
    expected = expectedWrites;
    WNDCLASSA wc{};
    wc.lpfnWndProc = driverProc;
    wc.lpszClassName = INFODRIVER_WINDOW_CLASS;
    RegisterClassA(&wc);
    char name[INFODRIVER_WINDOW_NAME_SIZE];
    HWND window = CreateWindowExA(0, INFODRIVER_WINDOW_CLASS, infodriverWindowName(name, device), 0,
                                  0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (!window) {
        std::fprintf(stderr, "bench: the timing driver cannot create its window\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    DestroyWindow(window);
    return 0;
}

} // namespace zabench
