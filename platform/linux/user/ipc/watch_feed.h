// The sending side of the watch feed (w32spy.h): one record per message
// that this process sends or posts to another process, handed to every
// watcher of the station without ever waiting for one.
#pragma once

#include "outcomes.h"

#include <windows.h>

#include <memory>
#include <stdint.h>

namespace w32u {

struct WatchSnapshot;

// One call as a watcher will see it. Made at the start of the call: with
// nobody watching it costs a load from this process's peers' page (where a
// watcher bumps a number) and a compare, and holds nothing. When someone
// watches it notes the time and, for WM_COPYDATA, the first bytes of the
// data as they are before anything can rewrite them.
class WatchCall {
public:
    WatchCall(UINT msg, LPARAM lParam);
    ~WatchCall();
    WatchCall(const WatchCall &) = delete;
    WatchCall &operator=(const WatchCall &) = delete;

    // The record of the call, to every watcher; nothing when nobody watched
    // at its start.
    void sent(uint32_t target, int targetPid, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
              int timeoutMs, LRESULT result, SendOutcome outcome);
    void posted(uint32_t target, int targetPid, UINT msg, WPARAM wParam, LPARAM lParam,
                PostOutcome outcome);

private:
    std::unique_ptr<WatchSnapshot> snap_;
};

} // namespace w32u
