// The client side of the fan-out benchmark: a process of its own that
// attaches to the driver, takes the time of every slot notification against
// the stamp the writer put in the text, and leaves its samples in a file
// when the driver closes.
#pragma once

#include <string>
#include <vector>

namespace zabench {

// A slot text that carries the time of its writing (monotonic clock).
std::string stampText();

// Runs one client until the driver's closing notice (or a minute without
// any message); its samples go to `out`, one latency in seconds a line, and
// `out`.ready appears once it is attached. Returns the exit code.
int runFanoutClient(int device, int mode, const std::string &out);

// Waits until every client has written its ready mark.
bool waitForClients(const std::vector<std::string> &outputs, int timeoutMs);

// Appends one client's samples; returns how many it had.
long readSamples(const std::string &out, std::vector<double> &latencies);

} // namespace zabench
