// One stand-in driver, N clients in processes of their own, one writer: how
// the cost of a write grows with the number of clients it is announced to.
// For N = 1, 4, 16, 64 in transport modes 1 and 2 it prints the time per
// write and writes per second, the time from the start of a write to its
// notification in each client (median and 99th percentile), the driver's
// resident memory, and the cost per notified client against a SendMessageA
// round trip measured in the same run. Everything runs pinned to one CPU.
#include "bench_harness.h"
#include "bridge_floor.h"
#include "fanout_client.h"
#include "receiver.h"
#include "standin_peer.h"

#include "kxInfodriver.h"
#include "w32layer.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace zabench;

namespace {

struct Figures {
    int clients = 0;
    double perWrite = 0;      // seconds
    double latencyMedian = 0; // seconds, over every notification of every client
    double latencyP99 = 0;
    long driverRssKb = -1;
    long notified = 0;
    long expected = 0;
};

// VmRSS of another process, in KiB; -1 when it cannot be read.
long rssOf(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

double percentile(std::vector<double> &v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

struct Writer : IkxInfodriverCallback {};

// Starts the clients, writes `writes` stamped texts in `rounds` rounds, ends
// the driver (its closing notice ends the clients) and gathers their samples.
// stopOne: the first client is stopped (SIGSTOP) before the first write, as
// an auto caught in a debugger would be; the driver must drop it within its
// bound (during the warm-up round) and serve the others as before.
Figures measure(int mode, int clients, int writes, int rounds, const std::string &scratch,
                bool stopOne = false)
{
    Figures f;
    f.clients = clients;
    const int device = uniqueDevice() + 100 * mode + clients;
    StandinPeer standin(device, 20000);
    if (!standin.window())
        return f;
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<std::string> outputs;
    for (int i = 0; i < clients; ++i) {
        // Names of their own per case: a ready mark left by an earlier case
        // must not count for this one.
        outputs.push_back(scratch + "/client-" + std::to_string(mode) + "-" + std::to_string(clients) +
                          (stopOne ? "-stopped-" : "-") + std::to_string(i));
        peers.push_back(std::make_unique<Peer>(
            selfProgram(),
            std::vector<std::string>{"--client", "--device=" + std::to_string(device),
                                     "--mode=" + std::to_string(mode), "--out=" + outputs.back()}));
    }
    if (!waitForClients(outputs, 60000)) {
        std::fprintf(stderr, "bench: not every client attached within 60 s\n");
        return f;
    }
    if (stopOne)
        kill(peers[0]->pid(), SIGSTOP);
    Writer callback;
    kxInfodriver writer(&callback, "kxInfodriver");
    if (writer.connect(device, mode, 0)) {
        std::fprintf(stderr, "bench: the writer could not attach in mode %d\n", mode);
        return f;
    }
    std::vector<double> perRound;
    for (int r = 0; r <= rounds; ++r) {
        const double start = nowSeconds();
        for (int i = 0; i < writes; ++i) {
            writer.updateSlot(static_cast<unsigned>(i % 100 + 1), stampText(), false);
            while (w32DispatchPending() > 0) {
            }
        }
        if (r > 0) // the first round warms up
            perRound.push_back((nowSeconds() - start) / writes);
    }
    f.perWrite = summarize(perRound).median;
    f.driverRssKb = rssOf(standin.pid());
    f.expected = static_cast<long>(writes) * (rounds + 1) * (stopOne ? clients - 1 : clients);
    writer.disconnect();
    standin.stop();
    if (stopOne)
        kill(peers[0]->pid(), SIGKILL); // forgotten by the driver: no closing notice comes
    std::vector<double> latencies;
    for (size_t i = 0; i < peers.size(); ++i) {
        peers[i]->wait(20000);
        f.notified += readSamples(outputs[i], latencies);
    }
    f.latencyMedian = percentile(latencies, 0.5);
    f.latencyP99 = percentile(latencies, 0.99);
    return f;
}

// A receiver in a process of its own, for the SendMessageA round trip that
// the per-client cost is set against. It is measured again beside every
// case, so that the machine's load of the moment weighs on both alike.
class RoundTrip {
public:
    RoundTrip() : name(receiverName()), peer(selfProgram(), {"--receiver=" + name})
    {
        target = peer.started() ? findReceiver(name.c_str(), 20000) : nullptr;
    }
    ~RoundTrip()
    {
        if (target)
            SendMessageA(target, benchQuit, 0, 0);
        peer.wait(10000);
    }
    // Median seconds per round trip over a few rounds; 0 without a receiver.
    double measure(int iterations)
    {
        if (!target)
            return 0;
        std::vector<double> samples;
        bool wrong = false;
        for (int r = 0; r < 4; ++r) {
            const double perTrip = sendRoundTrips(target, iterations, wrong);
            if (r > 0)
                samples.push_back(perTrip);
        }
        return wrong ? 0 : summarize(samples).median;
    }

private:
    std::string name;
    Peer peer;
    HWND target = nullptr;
};

// roundTrip: the two-process ping-pong beside this case; among: the bare
// traffic to as many receiver processes (zeros for one client).
void report(int mode, const Figures &f, const Figures &one, double roundTrip,
            const ReceiverFigures &among)
{
    const bool complete = f.notified == f.expected;
    std::printf("  mode %d, %2d clients: %8.1f us/write (%6.0f writes/s), notified after "
                "median %7.1f us, p99 %8.1f us; driver %ld KiB; round trip %.2f us%s\n",
                mode, f.clients, f.perWrite * 1e6, f.perWrite > 0 ? 1 / f.perWrite : 0,
                f.latencyMedian * 1e6, f.latencyP99 * 1e6, f.driverRssKb, roundTrip * 1e6,
                complete ? "" : " (NOTIFICATIONS MISSING)");
    char note[160];
    std::snprintf(note, sizeof note,
                  "%.0f writes/s, latency p50 %.0f us p99 %.0f us, driver %ld KiB%s",
                  f.perWrite > 0 ? 1 / f.perWrite : 0, f.latencyMedian * 1e6, f.latencyP99 * 1e6,
                  f.driverRssKb, complete ? "" : ", notifications missing");
    printRow("fan-out, mode " + std::to_string(mode) + ", " + std::to_string(f.clients) +
                 " client(s), per write",
             f.perWrite * 1e6, "us", one.perWrite * 1e6, "linear in N", note);
    if (f.clients <= 1 || roundTrip <= 0 || among.roundTrip <= 0)
        return;
    // The writer is a registered client too, so N + 1 notices go out.
    const double perClient = (f.perWrite - one.perWrite) / (f.clients - 1);
    std::printf("             %8.1f us per further notified client: %.2f round trips among %d "
                "processes (%.2f us), %.2f two-process round trips, %.2f bare bridge exchanges "
                "(%.1f us)\n",
                perClient * 1e6, perClient / among.roundTrip, f.clients, among.roundTrip * 1e6,
                perClient / roundTrip, perClient / among.exchange, among.exchange * 1e6);
    std::snprintf(note, sizeof note, "%.2f two-process round trips, %.2f bare bridge exchanges",
                  perClient / roundTrip, perClient / among.exchange);
    printRow("fan-out, mode " + std::to_string(mode) + ", " + std::to_string(f.clients) +
                 " clients, per notified client",
             perClient * 1e6, "us", among.roundTrip * 1e6, "<= 2x", note);
}

void reportStopped(int mode, const Figures &f, const Figures &normal)
{
    std::printf("  mode %d, %2d clients, one of them stopped: %8.1f us/write; notified after "
                "median %7.1f us, p99 %8.1f us%s\n",
                mode, f.clients, f.perWrite * 1e6, f.latencyMedian * 1e6, f.latencyP99 * 1e6,
                f.notified == f.expected ? "" : " (NOTIFICATIONS MISSING)");
    char note[120];
    std::snprintf(note, sizeof note, "latency p50 %.0f us p99 %.0f us%s", f.latencyMedian * 1e6,
                  f.latencyP99 * 1e6, f.notified == f.expected ? "" : ", notifications missing");
    if (f.notified != f.expected)
        std::printf("    %ld of %ld notifications arrived\n", f.notified, f.expected);
    printRow("fan-out, mode " + std::to_string(mode) + ", " + std::to_string(f.clients) +
                 " clients, one stopped, per write",
             f.perWrite * 1e6, "us", normal.perWrite * 1e6,
             "~" + std::to_string(f.clients - 1) + "/" + std::to_string(f.clients), note);
}

} // namespace

int main(int argc, char **argv)
{
    if (const char *name = argText(argc, argv, "--receiver", nullptr))
        return runReceiver(name, nullptr);
    if (const char *name = argText(argc, argv, "--bridge-receiver", nullptr))
        return runBridgeFloorReceiver(name);
    if (hasArg(argc, argv, "--client"))
        return runFanoutClient(static_cast<int>(argLong(argc, argv, "--device", 0)),
                               static_cast<int>(argLong(argc, argv, "--mode", 2)),
                               argText(argc, argv, "--out", ""));

    const int writes = static_cast<int>(argLong(argc, argv, "--writes", 400));
    const int rounds = static_cast<int>(argLong(argc, argv, "--rounds", 3));
    const long maxClients = argLong(argc, argv, "--max-clients", 64);
    // --mode=M runs one transport mode only (for profiling one case).
    const long onlyMode = argLong(argc, argv, "--mode", 0);
    startWatchdog(900, "the fan-out benchmark");
    const int cpu = benchCpu();
    const bool pinned = pinToCpu(cpu);
    char dir[] = "/tmp/za-fanout.XXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("bench: mkdtemp");
        return 1;
    }
    const std::string scratch = dir;

    RoundTrip receiver;
    std::printf("fan-out: one driver, N clients, one writer; %d writes x %d rounds, %s CPU %d\n",
                writes, rounds, pinned ? "pinned to" : "NOT pinned to", cpu);
    bool wrong = receiver.measure(100) <= 0;
    // The bare traffic to as many receivers, once per size: the baselines
    // that share the fan-out's number of processes.
    std::map<int, ReceiverFigures> amongs;
    auto amongFor = [&](int clients) {
        if (!amongs.count(clients)) {
            const ReceiverFigures r = measureReceivers(clients, writes, rounds);
            amongs[clients] = r;
            if (r.exchange > 0)
                printRow("bare bridge exchange, " + std::to_string(clients) +
                             " receivers, per receiver",
                         r.exchange * 1e6, "us", r.roundTrip * 1e6, "2 sends: ~2x",
                         "against a round trip among as many processes");
        }
        return amongs[clients];
    };
    // --floor-only: the bare exchanges alone (for profiling the layer).
    if (hasArg(argc, argv, "--floor-only")) {
        for (int clients : {1, 4, 16, 64})
            if (clients <= maxClients)
                wrong = wrong || amongFor(clients).exchange <= 0;
        return wrong ? 1 : 0;
    }
    for (int mode : {1, 2}) {
        if (onlyMode && mode != onlyMode)
            continue;
        Figures one, last;
        for (int clients : {1, 4, 16, 64}) {
            if (clients > maxClients)
                break;
            const double before = receiver.measure(2000);
            const Figures f = measure(mode, clients, writes, rounds, scratch);
            const double roundTrip = (before + receiver.measure(2000)) / 2;
            if (f.perWrite <= 0) {
                wrong = true;
                continue;
            }
            if (clients == 1)
                one = f;
            wrong = wrong || f.notified != f.expected;
            report(mode, f, one, roundTrip, clients > 1 ? amongFor(clients) : ReceiverFigures{});
            last = f;
        }
        // The largest case again with one client stopped: after its bound
        // the others' figures are those of one client fewer.
        if (last.clients > 1) {
            const Figures f = measure(mode, last.clients, writes, rounds, scratch, true);
            wrong = wrong || f.perWrite <= 0 || f.notified != f.expected;
            if (f.perWrite > 0)
                reportStopped(mode, f, last);
        }
    }
    std::string cleanup = "rm -rf '" + scratch + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "bench: could not remove %s\n", scratch.c_str());
    return wrong ? 1 : 0;
}
