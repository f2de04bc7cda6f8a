// What a notice costs by its traffic alone: a bare bridge exchange from this
// process to each of N receiver processes in turn, with neither the driver
// nor the client library around it, pinned as the fan-out is; and, for the
// same N processes, a plain SendMessageA round trip to each in turn. With
// many processes every switch lands in caches the others have cooled, which
// a two-process ping-pong never sees: these are the baselines a notified
// client's cost is fairly set against. What it costs beyond the bare
// exchange is the stand-in's and the client's own work.
#pragma once

namespace zabench {

struct ReceiverFigures {
    double exchange = 0;  // seconds per bridge exchange with one receiver
    double roundTrip = 0; // seconds per SendMessageA round trip to one receiver
};

// Medians over rounds after a warm-up round, the two kinds alternating;
// zeros when a receiver did not start or answered wrongly.
ReceiverFigures measureReceivers(int receivers, int exchanges, int rounds);

// The receiver's side, run in the peer process.
int runBridgeFloorReceiver(const char *windowName);

} // namespace zabench
