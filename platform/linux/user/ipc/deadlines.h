// When a connection must have moved on by: an incoming one must send its
// Hello in time, a frame under way must be completed, and frames written to
// a peer must be taken, each within its bound.
#pragma once

#include "connection.h"

namespace w32u {

// How long an accepted connection may take to send its Hello.
int handshakeTimeoutMs();

// The earliest such moment for a connection, or 0 when none applies.
long long dueOf(const Conn &c);

// Why a connection whose moment has come is dropped.
const char *stallReason(const Conn &c, long long now);

// Gives a connection's clocks `ms` more: time its judge was away.
void shiftClocks(Conn &c, long long ms);

} // namespace w32u
