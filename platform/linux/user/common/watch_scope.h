// What the watch feed (w32spy.h) tells about a message beyond its call: that
// it is one window's part of a broadcast. The core marks the broadcast, the
// cross-process side reads the mark when it hands the record to a watcher.
#pragma once

namespace w32u {

// Whether the calling thread is inside a broadcast.
bool inBroadcast();

// Marks the calling thread as broadcasting for the object's lifetime.
class BroadcastScope {
public:
    BroadcastScope();
    ~BroadcastScope();
    BroadcastScope(const BroadcastScope &) = delete;
    BroadcastScope &operator=(const BroadcastScope &) = delete;
};

// A window procedure runs on the calling thread for the object's lifetime:
// what it sends is its own, not part of a broadcast that the thread may be
// making (and serving nested sends in) around it.
class ProcedureScope {
public:
    ProcedureScope();
    ~ProcedureScope();
    ProcedureScope(const ProcedureScope &) = delete;
    ProcedureScope &operator=(const ProcedureScope &) = delete;

private:
    int savedBroadcasts_;
};

} // namespace w32u
