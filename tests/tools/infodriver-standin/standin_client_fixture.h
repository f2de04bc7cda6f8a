// The real infodriver client of this process against the stand-in program
// in another process, on Linux and on Windows: the fixture of the
// cross-process half of the client's acceptance.
#pragma once

#include "za_test/child_process.h"
#include "za_test/client_modes.h"
#include "za_test/pump.h"
#include "za_test/recording_callback.h"
#include "za_test/scoped_env.h"
#include "za_test/standin.h"
#include "za_test/station.h"

#include "kxInfodriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tools_test {

using za_test::ChildProcess;
using za_test::readFile;

// A device of its own: on Windows the desktop is shared with other test
// programs (on Linux the station is private anyway).
constexpr int device = 41;
const std::string deviceText = std::to_string(device);
const std::string driverTitle = "infodriver device " + deviceText;

// The handle as the stand-in prints it: its low 16 bits.
inline std::string low16(HWND window)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(window) & 0xFFFF));
    return text;
}

// The handle as the client's diagnostics print it: all of its 32 bits.
inline std::string hex32(HWND window)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(window)));
    return text;
}

inline std::string standinProgram()
{
    return za_test::selfDirectory() + STANDIN_PROGRAM_NAME;
}

class StandinWithClient : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A station of its own, the workstation from the environment (no
        // configuration file is read; text messages name it in their field
        // 2) and quiet debugger output.
        za_test::useProgramStation();
        za_test::useClientEnvironment();
        za_test::setVariable("W32_DEBUG_OUTPUT", "off");
    }
    void SetUp() override
    {
        static int made = 0;
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir = (std::filesystem::temp_directory_path() /
               ("standin-client-" + std::to_string(stamp) + "-" + std::to_string(++made)))
                  .string();
        std::error_code error;
        ASSERT_TRUE(std::filesystem::create_directories(dir, error))
            << dir << ": " << error.message();
        ASSERT_NO_FATAL_FAILURE(startStandin());
    }
    void TearDown() override
    {
        client.reset();
        stopStandin();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    // A new stand-in for the device, with a log file of its own.
    void startStandin()
    {
        stopStandin();
        logFile = path("log-" + std::to_string(++started) + ".txt");
        standin = std::make_unique<ChildProcess>();
        ASSERT_EQ(za_test::startStandin(*standin, {standinProgram(), device, logFile},
                                        path("stderr.txt")),
                  "");
    }
    void stopStandin()
    {
        if (standin && standin->wait(0) < 0) {
            standin->write("quit\n");
            EXPECT_EQ(standin->wait(), 0);
        }
        standin.reset();
    }
    std::string log() const { return readFile(logFile); }
    std::string command(const std::string &line) { return standin->command(line); }
    HWND driverWindow() const
    {
        return FindWindowA("zembrotInfodriverWindow", driverTitle.c_str());
    }

    void connect(int mode)
    {
        client = std::make_unique<kxInfodriver>(&recorder, "kxInfodriver");
        ASSERT_NE(client->getMessageWindow(), nullptr);
        ASSERT_FALSE(client->connect(device, mode, 0)) << "mode " << mode << "\n" << log();
        handle = low16(client->getMessageWindow());
    }
    // Lines of a multi-line answer: the head line and the lines it counts.
    std::vector<std::string> listing(const std::string &line)
    {
        std::vector<std::string> lines = {command(line)};
        const auto count = std::stoul(lines[0].substr(lines[0].rfind(' ') + 1));
        for (unsigned long i = 0; i < count; ++i)
            lines.push_back(standin->readLine().value_or("<missing>"));
        return lines;
    }
    // "slot 41 7 green", as the recorder writes a notification.
    static std::string slotCall(int index, const std::string &text)
    {
        return "slot " + deviceText + " " + std::to_string(index) + " " + text;
    }

    std::string dir;
    std::string logFile;
    int started = 0;
    std::unique_ptr<ChildProcess> standin;
    za_test::RecordingCallback recorder;
    std::unique_ptr<kxInfodriver> client;
    std::string handle;
};

// Both transports, each with the word the stand-in lists it by and a colour.
inline constexpr const auto &modes = za_test::clientModes;

} // namespace tools_test
