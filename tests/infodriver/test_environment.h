// The environment every client test runs in, set before the first test: a
// private window station (so no window of another test program or user is
// seen, broadcasts included) and a workstation number of 12 from the
// environment, so that no configuration file is read.
#pragma once

namespace itest {

constexpr int testWorkstation = 12;

// The private station directory (created on first use, removed at exit).
const char *stationDirectory();

} // namespace itest
