// The station seen from outside, for the message spy (w32spy): which windows
// exist, and a feed of the messages that cross between the processes of the
// station. Linux builds only; on Windows the system's own tools do this.
//
// The feed: a watcher listens on a socket of the station's v/ directory.
// Every process of the station that sends or posts to another process hands
// one record per message to each watcher it knows, never waiting: a watcher
// that does not read makes that process drop its records and count them,
// and the count travels in the next record that gets through. A process
// reads nothing from a watcher, so a watcher can look but never inject.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

// --- Windows of the station.

enum W32SpyWindowKind {
    W32SPY_TOP_LEVEL = 0,
    W32SPY_MESSAGE_ONLY = 1,
    W32SPY_CHILD = 2,
    W32SPY_OWNED = 3, // a top-level window with an owner window
};

#define W32SPY_NAME_MAX 128

typedef struct W32SpyWindow {
    uint32_t handle;
    int32_t pid;
    int32_t kind;                     // W32SpyWindowKind
    int32_t tid;                      // the owning thread's system id; -1 unknown or several
    int32_t hung;                     // the owner's receiving thread appears hung
    int32_t postsWaiting;             // posts waiting for the owning thread; -1 unknown
    int64_t sinceRetrievedMs;         // since the receiving thread last took messages; -1 unknown
    char className[W32SPY_NAME_MAX];  // cut to fit, NUL-terminated
    char windowName[W32SPY_NAME_MAX]; // likewise
} W32SpyWindow;

// Fills at most `capacity` windows of the station, every process's,
// this one's included. Returns how many there are (may exceed capacity),
// or -1 when no station is usable. Never waits for another process.
W32API int w32SpyWindows(W32SpyWindow *out, int capacity);

// --- The feed.

#define W32SPY_RECORD_MAGIC 0x52505357u /* "WSPR" */
#define W32SPY_RECORD_VERSION 1
#define W32SPY_COPY_SHOWN 512 // the WM_COPYDATA bytes a record carries at most

enum W32SpyRecordKind {
    W32SPY_SEND = 1,
    W32SPY_POST = 2,
};

enum W32SpyOutcome {
    W32SPY_OK = 0,
    W32SPY_NO_WINDOW = 1,     // error 1400
    W32SPY_TIMED_OUT = 2,     // error 1460
    W32SPY_HUNG = 3,          // SMTO_ABORTIFHUNG gave up (a broadcast skips the window)
    W32SPY_FAILED = 4,        // the receiver did not take the connection (1400)
    W32SPY_BAD_PARAMETER = 5, // error 87
    W32SPY_NO_RESOURCES = 6,  // error 8
    W32SPY_QUEUE_FULL = 7,    // error 1816
};

enum W32SpyRecordFlags {
    W32SPY_FLAG_BROADCAST = 1, // one window's part of a broadcast
};

// One message as its sender saw it, followed by copyShown bytes of its
// WM_COPYDATA data. Every field is the sender's word: a reader checks
// magic, version and sizes, and trusts nothing else.
typedef struct W32SpyRecord {
    uint32_t magic;
    uint16_t version;
    uint16_t size; // of the record with its data
    uint8_t kind;
    uint8_t outcome;
    uint8_t flags;
    uint8_t reserved;
    int32_t pid; // the sender
    int32_t tid;
    uint32_t target;
    int32_t targetPid; // 0: not found
    uint32_t msg;
    uint32_t sendFlags; // SMTO_ flags
    int32_t timeoutMs;  // -1: none
    uint64_t wParam;
    uint64_t lParam; // for WM_COPYDATA, the sender's pointer: meaningless here
    uint64_t result;
    int64_t realtimeNs; // when the call began, CLOCK_REALTIME
    int64_t tookNs;     // how long the call took
    uint64_t seq;       // this process's records to this watcher, dropped ones included
    uint64_t dropped;   // records this process could not hand over before this one
    uint64_t copyDwData;
    uint32_t copyBytes; // cbData
    uint32_t copyShown; // bytes following the record
} W32SpyRecord;

// Makes the calling process a watcher: a listening socket (non-blocking,
// close-on-exec) in the station's v/ directory, whose connections each
// carry one process's records as sequenced packets. -1 with errno set when
// the station is unusable.
W32API int w32SpyWatchOpen(void);

// Tells the processes of the station that have not been told yet that a
// watcher exists; call it now and then while watching (processes that
// start later find the watcher by themselves at their first message).
// Returns how many were told.
W32API int w32SpyWatchNudge(void);

// How many records process `pid` has made for this watcher, handed over or
// dropped (the `seq` of its latest): a watcher that leaves counts as dropped
// those after the last that reached it. 0 on success; -1 when the process is
// gone, has no page, or has made none for this watcher. Never waits.
W32API int w32SpyRecordsMade(int pid, uint64_t *made);

// Stops watching: closes the socket and removes its name.
W32API void w32SpyWatchClose(int listenFd);
