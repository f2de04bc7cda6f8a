// `w32spy windows`: the station's windows with their owners, as a table or
// as JSON.
#pragma once

#include <w32spy.h>

#include <map>
#include <string>
#include <vector>

namespace spy {

struct WindowInfo {
    W32SpyWindow w{};
    std::string program; // the owner's name (/proc/<pid>/comm); "?" once it is gone
};

// Every window of the station now. False when no station is usable.
bool stationWindows(std::vector<WindowInfo> &out);

const char *kindName(int kind);

// The class of a window by its handle in `classes` (full handles), also
// for a 16-bit handle, which names the window as its full one does; "" when
// not known.
std::string classOf(const std::map<uint32_t, std::string> &classes, uint32_t handle);

std::string windowsTable(const std::vector<WindowInfo> &windows);
std::string windowsJson(const std::vector<WindowInfo> &windows);

// A JSON string literal of bytes: control characters and bytes above 0x7F
// escaped, so that any class or window name gives valid JSON.
std::string jsonString(const std::string &bytes);

} // namespace spy
