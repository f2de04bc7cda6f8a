// How a message between windows ended: the words both contracts use, for
// sends and posts within the process and to other processes alike.
#pragma once

namespace w32u {

// How a send ended.
//   Done          the window procedure ran; its result is the call's.
//   NoWindow      no such window, or its owner (thread or process) ended
//                 before it ran the message.
//   TimedOut      the time the caller allowed passed first; the message still
//                 reaches the window (a late answer is dropped).
//   Hung          SMTO_ABORTIFHUNG: the receiver appears hung.
//   Failed        the receiving process did not take the connection in time.
//   BadParameter  a WM_COPYDATA without its structure, or over the size cap.
//   NoResources   the sender could not get the memory or descriptor that a
//                 large WM_COPYDATA travels in.
//   TooDeep       refused before anything went out: the calling thread
//                 already waits in as many nested sends as it may.
enum class SendOutcome {
    Done,
    NoWindow,
    TimedOut,
    Hung,
    Failed,
    BadParameter,
    NoResources,
    TooDeep
};

enum class PostOutcome { Posted, NoWindow, QueueFull };

} // namespace w32u
