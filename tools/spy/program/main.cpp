// w32spy: the station's windows and the messages between its processes,
// from the shell.
#include "spy/feed.h"
#include "spy/filter.h"
#include "spy/reorder.h"
#include "spy/target_call.h"
#include "spy/window_list.h"

#include <w32spy.h>

#include <map>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: w32spy windows [--json]\n"
    "       w32spy watch [--pid PID] [--window HANDLE] [--class CLASS] [--msg NAME|N|FROM-TO]\n"
    "                    [--count N] [--seconds S]\n"
    "       w32spy send WINDOW MESSAGE [WPARAM LPARAM] [--timeout MS]\n"
    "       w32spy send WINDOW MESSAGE [WPARAM] --text TEXT   (a bridge text packet)\n"
    "       w32spy post WINDOW MESSAGE [WPARAM LPARAM]\n"
    "The station is W32_STATION's (or the default one); see docs/spy.md.\n";

volatile sig_atomic_t g_stop = 0;

void onStop(int)
{
    g_stop = 1;
}

int usage(const std::string &why)
{
    if (!why.empty())
        fprintf(stderr, "w32spy: %s\n", why.c_str());
    fputs(kUsage, stderr);
    return 2;
}

int listWindows(const std::vector<std::string> &args)
{
    bool json = false;
    for (const std::string &a : args) {
        if (a != "--json")
            return usage("windows takes --json alone, not \"" + a + "\"");
        json = true;
    }
    std::vector<spy::WindowInfo> windows;
    if (!spy::stationWindows(windows)) {
        fprintf(stderr, "w32spy: no usable station (see W32_STATION)\n");
        return 1;
    }
    fputs((json ? spy::windowsJson(windows) : spy::windowsTable(windows)).c_str(), stdout);
    return 0;
}

// The class of a window by its handle, from a listing kept for a second.
class ClassNames {
public:
    std::string of(uint32_t handle)
    {
        std::string known = spy::classOf(names_, handle);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (!known.empty() || now.tv_sec == listedAt_)
            return known;
        listedAt_ = now.tv_sec;
        std::vector<spy::WindowInfo> windows;
        if (spy::stationWindows(windows))
            for (const spy::WindowInfo &w : windows)
                names_[w.w.handle] = w.w.className;
        return spy::classOf(names_, handle);
    }

private:
    std::map<uint32_t, std::string> names_;
    time_t listedAt_ = 0;
};

// How long a record waits for the records of calls that began before it
// (a send's comes when it returns).
constexpr int64_t kHoldNs = 300 * 1000000LL;

// A socket holds a few hundred records: at a round trip in 25 us, more than
// this pause.
constexpr useconds_t kPaceUs = 4000;

int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool parseCount(const std::string &text, long long maxValue, long long &out)
{
    char *end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v <= 0 || v > maxValue)
        return false;
    out = v;
    return true;
}

int watch(const std::vector<std::string> &args)
{
    spy::Filter filter;
    long long count = 0, seconds = 0;
    for (size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size())
            return usage(args[i] + " needs a value");
        bool taken = false;
        std::string why;
        if (!filter.add(args[i], args[i + 1], taken, why))
            return usage(why);
        if (taken)
            continue;
        if (args[i] == "--count" && parseCount(args[i + 1], 1LL << 40, count))
            continue;
        if (args[i] == "--seconds" && parseCount(args[i + 1], 86400 * 365, seconds))
            continue;
        return usage("unknown option or value: " + args[i] + " " + args[i + 1]);
    }
    spy::Feed feed;
    std::string why;
    if (!feed.open(why)) {
        fprintf(stderr, "w32spy: %s\n", why.c_str());
        return 1;
    }
    signal(SIGINT, onStop);
    signal(SIGTERM, onStop);
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    fprintf(stderr, "w32spy: watching the station; Ctrl-C ends\n");
    ClassNames classes;
    spy::Reorder order(kHoldNs, 4096);
    long long shown = 0;
    auto print = [&](const std::vector<spy::Record> &records) {
        for (const spy::Record &r : records) {
            if (count && shown >= count)
                return;
            printf("%s\n", spy::formatRecord(r, classes.of(r.head.target)).c_str());
            ++shown;
        }
    };
    time_t end = seconds ? time(nullptr) + seconds : 0;
    while (!g_stop && (count == 0 || shown < count) && (end == 0 || time(nullptr) < end)) {
        bool read = false;
        feed.poll(100, [&](const spy::Record &r) {
            read = true;
            if (filter.matches(r, classes.of(r.head.target)))
                order.add(r, monotonicNs());
        });
        print(order.take(monotonicNs()));
        // Records come in bursts: sleeping a little after each read lets a
        // burst gather in the sockets, so the watched processes do not wake
        // the watcher for every message.
        if (read)
            usleep(kPaceUs);
    }
    // What the sockets still hold when it ends is shown too, not lost, and
    // what was dropped after the last record that came is counted.
    feed.finish([&](const spy::Record &r) {
        if (filter.matches(r, classes.of(r.head.target)))
            order.add(r, monotonicNs());
    });
    print(order.take(monotonicNs(), true));
    fprintf(stderr, "w32spy: %lld shown of %llu read; %s\n", shown,
            static_cast<unsigned long long>(feed.stats().records), feed.dropSummary().c_str());
    return 0;
}

int call(bool post, const std::vector<std::string> &args)
{
    spy::CallRequest request;
    std::string why;
    if (!spy::parseCall(post, args, request, why))
        return usage(why);
    return spy::runCall(request);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage("");
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "windows")
        return listWindows(args);
    if (command == "watch")
        return watch(args);
    if (command == "send" || command == "post")
        return call(command == "post", args);
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(kUsage, stdout);
        return 0;
    }
    return usage("unknown command \"" + command + "\"");
}
