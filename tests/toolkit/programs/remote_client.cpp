// A client of the stand-in in a process of its own, for tests that stop one
// client while others go on. Usage: remote_client DEVICE MODE
// Prints "connected 0x<handle>" or "not connected", then serves its window
// and reads commands on standard input:
//   write INDEX TEXT   updateSlot(INDEX, TEXT); answered "wrote INDEX"
// The end of standard input ends it (deleting the client unregisters it).
#include "kxInfodriver.h"

#include <w32layer.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

void say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void execute(kxInfodriver &client, const std::string &line)
{
    unsigned index = 0;
    int textAt = 0;
    if (std::sscanf(line.c_str(), "write %u %n", &index, &textAt) == 1 && textAt > 0) {
        client.updateSlot(index, line.substr(static_cast<size_t>(textAt)), false);
        say("wrote " + std::to_string(index));
    } else {
        say("error: " + line);
    }
}

// False at the end of input.
bool readCommands(kxInfodriver &client, std::string &pending)
{
    char chunk[512];
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n <= 0)
        return false;
    pending.append(chunk, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        execute(client, line);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: remote_client DEVICE MODE\n");
        return 2;
    }
    struct : IkxInfodriverCallback {
    } callback; // hears everything, does nothing
    auto client = std::make_unique<kxInfodriver>(&callback, "kxInfodriver");
    if (client->connect(std::atoi(argv[1]), std::atoi(argv[2]), 0)) {
        say("not connected");
        return 1;
    }
    char handle[16];
    std::snprintf(handle, sizeof handle, "0x%04x",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(client->getMessageWindow()) &
                                        0xFFFF));
    say(std::string("connected ") + handle);

    std::string pending;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {w32EventFd(), POLLIN, 0}};
        poll(fds, 2, 1000);
        w32DispatchPending();
        if ((fds[0].revents & (POLLIN | POLLHUP)) && !readCommands(*client, pending))
            break;
    }
    client.reset();
    return 0;
}
