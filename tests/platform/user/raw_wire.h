// The layer's frames as a foreign or careless program would write them, for
// tests that speak to a process's socket directly.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "za_test/child_process.h"

#include <windows.h>

namespace platform_test {

struct RawHeader {
    uint32_t size;
    uint16_t type;
    uint16_t flags;
    uint32_t id;
};
struct RawHello {
    uint32_t magic;
    uint16_t version;
    uint16_t reserved;
    uint32_t pid;
};
constexpr uint32_t kRawMagic = 0x4C323357;        // "W32L"
constexpr uint32_t kRawMaxBody = 40 + (1u << 20); // a Send with 1 MiB of data

std::string bytesOf(const void *p, size_t n);

// A Hello frame from this process.
std::string hello(uint32_t magic = kRawMagic, uint16_t version = 1);

// A frame header alone.
std::string header(uint32_t size, uint16_t type, uint32_t id = 7);

// A Send of msg(wParam, lParam) to a window, as the layer frames it.
std::string sendFrame(HWND target, UINT msg, uint64_t wParam, uint64_t lParam, uint32_t id);

// Writes bytes with descriptors attached to the first of them (SCM_RIGHTS),
// as the layer hands over a WM_COPYDATA's memory file; false when the
// socket refused them.
bool sendWithFds(int fd, const std::string &bytes, const std::vector<int> &fds);

// Connects to a process's socket in the station; -1 when it cannot.
int rawConnect(const std::string &station, int pid);

// True when the peer closes the connection within timeoutMs; whatever it
// sent first (its Hello, answers) is read and skipped.
bool closedByPeer(int fd, int timeoutMs);

// True once the peer has read everything written to fd so far (nothing of
// it waits in the socket any more): a sign that it has seen a frame's first
// part, where a test needs the rest to come separately.
bool takenByPeer(int fd);

using za_test::readFile;

} // namespace platform_test
