// Gives every test program, and every test that asks, its own station, so
// that tests never meet other programs' windows.
#pragma once

#include <string>

namespace ustest {

// A fresh 0700 directory, set as W32_STATION for the object's lifetime and
// removed with its contents afterwards.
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

} // namespace ustest
