#include "standin_peer.h"

#include "infodriver_window_name.h"

#include <cstdio>
#include <string>

namespace zabench {

StandinPeer::StandinPeer(int device, int timeoutMs)
{
    process = std::make_unique<Peer>(siblingProgram("infodriver-standin"),
                                     std::vector<std::string>{"--device", std::to_string(device),
                                                              "--no-stdin", "--log", "/dev/null"},
                                     true);
    if (!process->started())
        return;
    char name[INFODRIVER_WINDOW_NAME_SIZE];
    infodriverWindowName(name, device);
    const double deadline = nowSeconds() + timeoutMs / 1000.0;
    while (!(driver = FindWindowA(INFODRIVER_WINDOW_CLASS, name))) {
        if (nowSeconds() > deadline) {
            std::fprintf(stderr, "bench: the stand-in's window did not appear within %d ms\n",
                         timeoutMs);
            return;
        }
        Sleep(5);
    }
}

StandinPeer::~StandinPeer()
{
    stop();
}

int StandinPeer::stop()
{
    return process->started() ? process->terminate(10000) : -1;
}

int uniqueDevice()
{
    // Device numbers start at 1000 and come from the process id modulo 100000; for example, pid
    // 123456 gives 24456.
    return 1000 + static_cast<int>(GetCurrentProcessId() % 100000);
}

} // namespace zabench
