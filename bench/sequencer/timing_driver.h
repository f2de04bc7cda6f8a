// A driver for the sequencer benchmark, run as a peer process: it answers
// the handshake like the stand-in, stamps each slot write with the monotonic
// clock as it arrives (VEZOVO32 packets, the auto's transport), and after
// `expected` writes prints them on standard output:
//   write <slot> <text> <seconds>
//   done <count>
#pragma once

namespace zabench {
int runTimingDriver(int device, int expected);
} // namespace zabench
