// The infodriver stand-in program as the peer of a benchmark: started beside
// the benchmark with its own device, quiet, and found by its window.
#pragma once

#include "bench_harness.h"

#include <windows.h>

#include <memory>

namespace zabench {

class StandinPeer {
public:
    // Starts the stand-in for `device` and waits up to timeoutMs for its
    // window; window() is null when it did not come.
    StandinPeer(int device, int timeoutMs);
    ~StandinPeer();

    HWND window() const { return driver; }
    int pid() const { return process->pid(); }
    // Ends it as a person would (SIGTERM: closing notice, then its table).
    int stop();

private:
    std::unique_ptr<Peer> process;
    HWND driver = nullptr;
};

// A device number no other run on this machine uses at the same time.
int uniqueDevice();

} // namespace zabench
