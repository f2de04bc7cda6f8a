/*
 * Lists the station's windows and renders them as a table or as JSON. stationWindows fetches
 * W32SpyWindow entries through w32SpyWindows and pairs each with its process's program name from
 * /proc. windowsTable and windowsJson render the same list, showing negative counts as - or null.
 * classOf finds a window's class in a handle map, also matching a handle with a zero upper half by
 * its low 16 bits.
 */
#include "spy/window_list.h"

#include <stdio.h>

namespace spy {

namespace {

std::string programOf(int pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", pid);
    // The e mode flag is glibc's close-on-exec.
    FILE *f = fopen(path, "re");
    if (!f)
        return "?";
    char name[64] = {};
    bool read = fgets(name, sizeof name, f) != nullptr;
    fclose(f);
    // comm ends with a newline, stripped here; an unreadable or empty name becomes ?.
    std::string s = read ? name : "?";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s.empty() ? "?" : s;
}

std::string field(int64_t v)
{
    return v < 0 ? "-" : std::to_string(v);
}

std::string jsonNumber(int64_t v)
{
    return v < 0 ? "null" : std::to_string(v);
}

} // namespace

bool stationWindows(std::vector<WindowInfo> &out)
{
    // Windows come and go between the count and the fill: ask again with
    // room for the latest count, a few times at most.
    std::vector<W32SpyWindow> raw(64);
    int n = 0;
    for (int round = 0; round < 4; ++round) {
        // A count above the room given means the list grew, so the next round makes room for that
        // count plus 16 more; a negative count is failure.
        n = w32SpyWindows(raw.data(), static_cast<int>(raw.size()));
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) <= raw.size())
            break;
        raw.resize(static_cast<size_t>(n) + 16);
    }
    // Caps the output at the buffer size in case the fourth round still came back larger.
    size_t kept = std::min(raw.size(), static_cast<size_t>(n));
    out.clear();
    for (size_t i = 0; i < kept; ++i)
        out.push_back(WindowInfo{raw[i], programOf(raw[i].pid)});
    return true;
}

std::string classOf(const std::map<uint32_t, std::string> &classes, uint32_t handle)
{
    auto it = classes.find(handle);
    if (it != classes.end())
        return it->second;
    // For a handle whose upper half is zero, it returns the class of the first entry, in handle
    // order, sharing the low 16 bits: 0x1234 matches 0x00051234.
    if ((handle >> 16) == 0)
        for (const auto &c : classes)
            if ((c.first & 0xFFFF) == handle)
                return c.second;
    return std::string();
}

const char *kindName(int kind)
{
    switch (kind) {
    case W32SPY_TOP_LEVEL:
        return "top-level";
    case W32SPY_MESSAGE_ONLY:
        return "message-only";
    case W32SPY_CHILD:
        return "child";
    case W32SPY_OWNED:
        return "owned";
    }
    return "?";
}

std::string windowsTable(const std::vector<WindowInfo> &windows)
{
    std::string out;
    char line[512];
    snprintf(line, sizeof line, "%-10s %7s %-15s %6s %-12s %-4s %5s %9s  %s\n", "HANDLE", "PID",
             "PROGRAM", "THREAD", "KIND", "HUNG", "POSTS", "IDLE(ms)", "CLASS / NAME");
    out += line;
    for (const WindowInfo &i : windows) {
        const W32SpyWindow &w = i.w;
        // The program is cut to 15 characters, and class and name are escaped so control bytes
        // stay on one row.
        snprintf(line, sizeof line, "0x%08x %7d %-15.15s %6s %-12s %-4s %5s %9s  %s / %s\n",
                 w.handle, w.pid, i.program.c_str(), field(w.tid).c_str(), kindName(w.kind),
                 w.hung ? "yes" : "no", field(w.postsWaiting).c_str(),
                 field(w.sinceRetrievedMs).c_str(), jsonString(w.className).c_str(),
                 jsonString(w.windowName).c_str());
        out += line;
    }
    return out;
}

std::string windowsJson(const std::vector<WindowInfo> &windows)
{
    std::string out = "[";
    for (size_t n = 0; n < windows.size(); ++n) {
        const W32SpyWindow &w = windows[n].w;
        char handle[16];
        snprintf(handle, sizeof handle, "0x%08x", w.handle);
        // One entry per line, comma-separated; an empty list prints [].
        out += n ? ",\n " : "\n ";
        out +=
            "{\"handle\":\"" + std::string(handle) + "\",\"pid\":" + std::to_string(w.pid) +
            ",\"program\":" + jsonString(windows[n].program) + ",\"thread\":" + jsonNumber(w.tid) +
            ",\"kind\":\"" + kindName(w.kind) + "\",\"hung\":" + (w.hung ? "true" : "false") +
            ",\"postsWaiting\":" + jsonNumber(w.postsWaiting) +
            ",\"sinceRetrievedMs\":" + jsonNumber(w.sinceRetrievedMs) +
            ",\"class\":" + jsonString(w.className) + ",\"name\":" + jsonString(w.windowName) + "}";
    }
    return out + (windows.empty() ? "]\n" : "\n]\n");
}

std::string jsonString(const std::string &bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace spy
