// What the stand-in answers to a client's questions; all of it can be changed
// from the console to see how a client copes.
#pragma once

#include <cstdint>
#include <limits>

namespace standin {

struct DriverSettings {
    // Answer to IFD_QUERY_MAX_DEVICES; raised to the device number at start
    // when that is higher, so the driver's own device is always valid.
    int32_t maxDevices = 255;
    // Answer to IFD_QUERY_MAX_SLOTS, and the highest slot the table accepts.
    int32_t maxSlots = 100;
    int32_t limitC052 = 1024;
    int32_t limitC05B = 10;
    // Answer to IFD_QUERY_STATUS: 1 is state 1, 2 and 3 are state 2.
    int32_t status = 1;
    // Answer each registration with IFD_SET_DRIVER_WINDOW, sent back while
    // the client waits; a client that registered by broadcast learns the
    // driver window only this way.
    bool announce = true;
    // How long one send to one client may take, in milliseconds. A client
    // that is hung, stopped or too slow by then is forgotten, so that it
    // cannot hold up the driver and the other clients.
    static constexpr uint32_t defaultClientTimeoutMs = 5000;
    uint32_t clientTimeoutMs = defaultClientTimeoutMs;

    // The highest slot index the table accepts. Compared unsigned, as the
    // client compares it; 0 means no limit, as the client reads a 0 answer.
    uint32_t highestSlot() const
    {
        return maxSlots == 0 ? uint32_t(std::numeric_limits<int32_t>::max())
                             : static_cast<uint32_t>(maxSlots);
    }
};

} // namespace standin
