// One ordered record of everything a test observes: what fake drivers
// receive, what the callback is told and what reaches the debugger output.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "za_test/fake_driver.h"

namespace infodriver_test {

struct Timeline {
    std::vector<std::string> entries;
    void add(const std::string &entry) { entries.push_back(entry); }
    void clear() { entries.clear(); }
    // For a fake driver: what it receives, as "driver5 <- IFD_WRITE_SLOT(0x1, \"blue\") via
    // library" or "driver5 <- IFD_QUERY_STATUS(0x0, 0)".
    za_test::FakeDriver::Observer driverLog();
};

// The protocol name of a message number ("IFD_QUERY_STATUS"), as the
// stand-in logs it.
std::string messageName(UINT msg);
std::string hex(unsigned long long value);

// Low 16 bits of a window handle, as the protocol carries it.
WPARAM low16(HWND window);

} // namespace infodriver_test
