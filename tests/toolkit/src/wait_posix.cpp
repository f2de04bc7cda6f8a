// Linux: our layer's descriptor is readable while a message waits.
#include "za_test/pump.h"

#include <w32layer.h>

#include <poll.h>

namespace za_test {

void waitForMessages(int timeoutMs)
{
    pollfd ready = {w32EventFd(), POLLIN, 0};
    poll(&ready, 1, timeoutMs < 0 ? 0 : timeoutMs);
}

} // namespace za_test
