#include "timing_driver.h"

#include "bench_harness.h"
#include "kxInfodriverProtocol.h"
#include "za_test/fake_driver.h"

#include <windows.h>

#include <cstdio>

namespace zabench {

int runTimingDriver(int device, int expected)
{
    za_test::FakeDriver driver(device);
    if (!driver.window()) {
        std::fprintf(stderr, "bench: the timing driver cannot create its window\n");
        return 1;
    }
    // Answered like the stand-in's defaults, with room for the 100 slots.
    driver.answer(IFD_REGISTER_LIBRARY, 1);
    driver.answer(IFD_REGISTER_COPYDATA, 1);
    driver.answer(IFD_QUERY_MAX_SLOTS, 100);
    driver.answer(IFD_QUERY_STATUS, 1);
    driver.answer(IFD_WRITE_SLOT, 1);
    // Stamped as each packet arrives, before it is unpacked.
    driver.clock = nowSeconds;
    int writes = 0;
    driver.onReceive = [&](const za_test::FakeDriver::Received &m) {
        // Writes by other carriers are stamped but neither counted nor printed.
        if (m.msg != IFD_WRITE_SLOT || m.carrier != "library" || ++writes != expected)
            return;
        for (const auto &w : driver.received)
            if (w.msg == IFD_WRITE_SLOT && w.carrier == "library")
                std::printf("write %u %s %.9f\n", static_cast<unsigned>(w.wParam), w.text.c_str(),
                            w.at);
        std::printf("done %d\n", writes);
        std::fflush(stdout);
        PostQuitMessage(0);
    };
    // Flushed because the parent reads this line through a pipe before it goes on.
    std::printf("ready\n");
    std::fflush(stdout);
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0) > 0)
        DispatchMessageA(&m);
    return 0;
}

} // namespace zabench
