// The station a test runs in. On Linux our layer connects the windows of
// every process that shares a station directory (W32_STATION): a station of
// its own keeps a test program away from other tests' windows and from a
// developer's session, broadcasts included. On Windows the system's desktop
// is shared by everything, and a station is nothing (an empty path).
//
//   // The whole program (and the peers it starts) in one private station,
//   // made before main so the layer sees it before its first use:
//   static const bool station = (za_test::useProgramStation(), true);
//
//   // One test in a station of its own, restored afterwards:
//   za_test::PrivateStation mine;
#pragma once

#include <string>

namespace za_test {

// A fresh 0700 directory set as W32_STATION for the object's lifetime, then
// removed with its contents and the previous value restored.
class PrivateStation {
public:
    PrivateStation();
    ~PrivateStation();
    PrivateStation(const PrivateStation &) = delete;
    PrivateStation &operator=(const PrivateStation &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// The program's station, made on the first call and removed at exit. A
// process started by a test program that made one (a peer) inherits its
// parent's station instead; a W32_STATION from anywhere else (a developer's
// shell) is not used.
const std::string &useProgramStation();

// The workstation number the client tests run as.
constexpr int testWorkstation = 12;

// The client's configuration from the environment: workstation
// testWorkstation and a configuration root that does not exist, so that no
// configuration file is read. For the whole program: nothing restores it.
void useClientEnvironment();

} // namespace za_test
