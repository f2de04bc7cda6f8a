// Every test program of the stand-in runs in a station of its own, so that
// it never meets the windows of other tests or of a developer's session.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class PrivateStation : public ::testing::Environment {
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/standin-test-XXXXXX";
        const char *dir = mkdtemp(pattern);
        ASSERT_NE(dir, nullptr);
        path = dir;
        setenv("W32_STATION", dir, 1);
    }
    void TearDown() override
    {
        // The layer's files of exited processes; nothing else lives there.
        const std::string command = "rm -rf '" + path + "'";
        [[maybe_unused]] int rc = std::system(command.c_str());
    }
    std::string path;
};

// A client's environment besides the station: the workstation comes from
// the environment, so no configuration file is read (text messages name it
// in their field 2), and the debugger output stays quiet.
struct ClientEnvironment : PrivateStation {
    void SetUp() override
    {
        PrivateStation::SetUp();
        setenv("KX_ROOT", "/nonexistent-kx-root", 1);
        setenv("KX_SYSTEM", "system", 1);
        setenv("KX_WORKSTATION", "12", 1);
        setenv("W32_DEBUG_OUTPUT", "off", 1);
    }
};
