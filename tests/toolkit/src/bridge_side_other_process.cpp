// The targets in a peer process: this test program run again with
// VORNWM32_PEER=serve. The peer owns the target windows and a control
// window; the test steers and reads the targets with WM_COPYDATA to the
// control window, whose answer comes back as a WM_COPYDATA to the test's
// reply window during that send. The peer's debugger output is captured
// there and read the same way.
#include "za_test/bridge_sides.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "vornwm32.h"
#include "za_test/child_process.h"
#include "za_test/debug_capture.h"

namespace za_test {

namespace {

// The peer recognises itself by this variable: runBridgePeerIfAsked runs servePeer only for the
// value "serve" and exits with 99 for any other value.
constexpr const char *peerVariable = "VORNWM32_PEER";
// A peer that was never told to quit ends itself, so a failed test never
// leaves it behind.
constexpr auto peerWatchdog = std::chrono::seconds(120);

// Each command travels as dwData of the request and comes back as dwData of the reply; numbering
// starts at 1, so SetResult is 1 and Quit is 8.
enum Command : ULONG_PTR {
    SetResult = 1,
    SetAnswer,
    Calls,
    Packets,
    SilentPackets,
    Diagnostics,
    ReplyValue,
    Quit
};

// Values travel as their bytes: both ends are this program.
template <typename T> void put(std::string &out, const T &value)
{
    // Appends the raw bytes of value, so a uint64_t adds 8 bytes; the reader must take the same
    // types in the same order.
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}
template <typename T> T take(const std::string &in, size_t &at)
{
    T value{};
    // A read past the end leaves the value-initialised T, so a short or empty answer decodes as
    // zeros.
    if (at + sizeof value <= in.size())
        std::memcpy(&value, in.data() + at, sizeof value);
    // The offset advances even on a miss, so every later read also misses and returns zero instead
    // of reading out of bounds.
    at += sizeof value;
    return value;
}
void putText(std::string &out, const std::string &text)
{
    // Text is a 32-bit length followed by the bytes with no terminator, so "ab" becomes 4 length
    // bytes and then 2 characters.
    put<uint32_t>(out, static_cast<uint32_t>(text.size()));
    out += text;
}
std::string takeText(const std::string &in, size_t &at)
{
    const uint32_t size = take<uint32_t>(in, at);
    // An offset already past the end gives empty text; substr clips the size to what remains,
    // while the offset still advances by the full stated size.
    const std::string text = at <= in.size() ? in.substr(at, size) : std::string();
    at += size;
    return text;
}

std::string bytesOf(const COPYDATASTRUCT &cds)
{
    // A null lpData gives an empty string whatever cbData says.
    return cds.lpData ? std::string(static_cast<const char *>(cds.lpData), cds.cbData)
                      : std::string();
}

// A plain window (no bridge) with a procedure given as a function.
class PlainWindow {
public:
    using Handler = WNDPROC;
    PlainWindow(const char *className, Handler handler)
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = handler;
        wc.lpszClassName = className;
        RegisterClassA(&wc);
        // HWND_MESSAGE makes a message-only window, which can receive sent messages but is never
        // shown; the result of RegisterClassA is not checked.
        window = CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                 nullptr);
    }
    // Copying is deleted so that each window is destroyed by exactly one object.
    ~PlainWindow() { DestroyWindow(window); }
    PlainWindow(const PlainWindow &) = delete;
    PlainWindow &operator=(const PlainWindow &) = delete;
    HWND hwnd() const { return window; }

private:
    HWND window = nullptr;
};

// ---- The peer ----

struct Peer {
    // The windows that the test steers through the control commands.
    TargetWindows targets;
    // Collects the peer's own debugger output until a Diagnostics command drains it.
    za_test::DebugCapture capture;
};
// Set only while servePeer runs; while it is null, controlProcedure hands every message to
// DefWindowProcA.
Peer *g_peer = nullptr;

// Setter commands answer with empty bytes. A Calls answer is an 8-byte count, a 4-byte msg, an
// 8-byte wParam, an 8-byte lParam and then the text; this is why lastCall starts reading at offset
// 8.
std::string answerTo(Command command, const std::string &argument)
{
    std::string out;
    switch (command) {
    case SetResult: {
        size_t at = 0;
        // An argument shorter than 8 bytes sets the result to 0, because take then returns zero.
        g_peer->targets.result = static_cast<LRESULT>(take<int64_t>(argument, at));
        break;
    }
    case SetAnswer:
        g_peer->targets.answer = argument;
        break;
    case Calls: {
        const auto &calls = g_peer->targets.calls;
        put<uint64_t>(out, calls.size());
        // With no call recorded, the answer pairs a count of 0 with the zeroed fields of a default
        // Seen.
        const Seen last = calls.empty() ? Seen{} : calls.back();
        put<uint32_t>(out, last.msg);
        put<uint64_t>(out, last.wParam);
        put<int64_t>(out, last.lParam);
        putText(out, last.text);
        break;
    }
    case Packets: {
        const auto &packets = g_peer->targets.packets();
        put<uint64_t>(out, packets.size());
        const PacketRecord last = packets.empty() ? PacketRecord{} : packets.back();
        put<uint32_t>(out, last.dwData);
        put<uint32_t>(out, last.cbData);
        put<uint8_t>(out, last.inSendMessage ? 1 : 0);
        putText(out, last.data);
        break;
    }
    case SilentPackets:
        put<uint64_t>(out, g_peer->targets.silentPackets().size());
        break;
    case Diagnostics: {
        const std::vector<std::string> calls = g_peer->capture.calls();
        g_peer->capture.clear();
        put<uint64_t>(out, calls.size());
        for (const std::string &call : calls)
            putText(out, call);
        break;
    }
    case ReplyValue:
        put<int32_t>(out, bridgeTransferBlock().replyValue);
        break;
    case Quit:
        // Quit still sends its empty answer; servePeer's loop ends at the WM_QUIT once this send
        // has returned.
        PostQuitMessage(0);
        break;
    }
    return out;
}

LRESULT CALLBACK controlProcedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg != WM_COPYDATA || !g_peer)
        return DefWindowProcA(window, msg, wParam, lParam);
    const auto *request = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
    // The command is dwData of the request, and the test's reply window arrives in wParam.
    const std::string out = answerTo(static_cast<Command>(request->dwData), bytesOf(*request));
    COPYDATASTRUCT reply = {request->dwData, static_cast<DWORD>(out.size()),
                            out.empty() ? nullptr : const_cast<char *>(out.data())};
    // The test thread is still waiting inside its own SendMessageA, and it handles this nested
    // send during that wait, so g_reply is filled before the test's send returns; out stays alive
    // until the send finishes.
    SendMessageA(reinterpret_cast<HWND>(wParam), WM_COPYDATA, reinterpret_cast<WPARAM>(window),
                 reinterpret_cast<LPARAM>(&reply));
    return 1;
}

int servePeer()
{
    std::thread([] {
        // After 120 seconds the peer exits with status 3 and runs no exit handlers; the test
        // side's destructor reports any nonzero status as a failure.
        std::this_thread::sleep_for(peerWatchdog);
        std::_Exit(3);
    }).detach();
    Peer peer;
    // g_peer points at this stack object only while the loop runs, and it is reset before the
    // object is destroyed.
    g_peer = &peer;
    PlainWindow control("vornwm32PeerControl", controlProcedure);
    std::ostringstream handles;
    // The first output line holds three hexadecimal handles separated by spaces, in the order
    // answering, silent, control, which is the order OtherProcessSide parses them.
    handles << std::hex << reinterpret_cast<uintptr_t>(peer.targets.answering()) << ' '
            << reinterpret_cast<uintptr_t>(peer.targets.silent()) << ' '
            << reinterpret_cast<uintptr_t>(control.hwnd());
    std::printf("%s\n", handles.str().c_str());
    // The flush is needed because stdout is a pipe, and the test blocks until this line arrives.
    std::fflush(stdout);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    g_peer = nullptr;
    return 0;
}

// ---- The test's side ----

std::string g_reply;

LRESULT CALLBACK replyProcedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg != WM_COPYDATA)
        return DefWindowProcA(window, msg, wParam, lParam);
    // Stores the peer's answer. ask clears it first, so a missing reply reads as empty bytes and
    // decodes to zeros.
    g_reply = bytesOf(*reinterpret_cast<const COPYDATASTRUCT *>(lParam));
    return 1;
}

HWND handleFrom(unsigned long long value)
{
    // Handles cross the process boundary as the numbers printed by the peer.
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

// Forwards every TargetSide query to the peer as a command, so each query is one synchronous round
// trip and nothing is cached on this side.
class OtherProcessSide : public TargetSide {
public:
    OtherProcessSide()
    {
        // If the peer cannot start, the handles stay null and ready() is false.
        if (!peer.startSelf({}, {std::string(peerVariable) + "=serve"}))
            return;
        // Waits up to 10 seconds for the handle line; a missing line parses as three zero handles.
        const std::string line = peer.readLine(10000).value_or("");
        unsigned long long a = 0, s = 0, c = 0;
        std::istringstream(line) >> std::hex >> a >> s >> c;
        answeringWindow = handleFrom(a);
        silentWindow = handleFrom(s);
        control = handleFrom(c);
    }
    ~OtherProcessSide() override
    {
        // Quit is sent only when the control handle is known; otherwise the wait below just waits
        // for the peer to exit.
        if (control)
            ask(Quit);
        const int status = peer.wait(10000);
        // A status of -1 after the 10-second wait, 3 from the watchdog, or any other nonzero value
        // records a failure and kills the peer.
        if (status != 0) {
            ADD_FAILURE_AT(__FILE__, __LINE__) << "the peer ended with " << status;
            peer.kill();
            peer.wait(10000);
        }
    }

    bool ready() const override { return answeringWindow && silentWindow && control; }
    HWND answering() override { return answeringWindow; }
    HWND silent() override { return silentWindow; }
    void setResult(LRESULT result) override
    {
        std::string argument;
        put<int64_t>(argument, result);
        ask(SetResult, argument);
    }
    void setAnswer(const std::string &answer) override { ask(SetAnswer, answer); }
    size_t callCount() override
    {
        size_t at = 0;
        return static_cast<size_t>(take<uint64_t>(ask(Calls), at));
    }
    Seen lastCall() override
    {
        const std::string in = ask(Calls);
        // Skips the 8-byte call count that leads the Calls answer.
        size_t at = sizeof(uint64_t);
        Seen seen;
        seen.msg = take<uint32_t>(in, at);
        seen.wParam = static_cast<WPARAM>(take<uint64_t>(in, at));
        seen.lParam = static_cast<LPARAM>(take<int64_t>(in, at));
        seen.text = takeText(in, at);
        return seen;
    }
    size_t packetCount() override
    {
        size_t at = 0;
        return static_cast<size_t>(take<uint64_t>(ask(Packets), at));
    }
    PacketRecord lastPacket() override
    {
        const std::string in = ask(Packets);
        size_t at = sizeof(uint64_t);
        PacketRecord packet{};
        packet.dwData = take<uint32_t>(in, at);
        packet.cbData = take<uint32_t>(in, at);
        packet.inSendMessage = take<uint8_t>(in, at) != 0;
        packet.data = takeText(in, at);
        return packet;
    }
    size_t silentPacketCount() override
    {
        size_t at = 0;
        return static_cast<size_t>(take<uint64_t>(ask(SilentPackets), at));
    }
    std::vector<std::string> takeDiagnostics() override
    {
        const std::string in = ask(Diagnostics);
        size_t at = 0;
        // The count sizes the vector; a text missing from a short answer comes back empty.
        std::vector<std::string> calls(static_cast<size_t>(take<uint64_t>(in, at)));
        for (std::string &call : calls)
            call = takeText(in, at);
        return calls;
    }

    int32_t targetReplyValue() override
    {
        size_t at = 0;
        return take<int32_t>(ask(ReplyValue), at);
    }

private:
    // Sends a command to the peer's control window; its answer arrived at
    // the reply window before SendMessageA returned.
    std::string ask(Command command, const std::string &argument = "")
    {
        // Cleared so that a command left unanswered cannot return the reply to an earlier command.
        g_reply.clear();
        COPYDATASTRUCT request = {command, static_cast<DWORD>(argument.size()),
                                  argument.empty() ? nullptr : const_cast<char *>(argument.data())};
        // wParam tells the peer which window to answer.
        SendMessageA(control, WM_COPYDATA, reinterpret_cast<WPARAM>(replies.hwnd()),
                     reinterpret_cast<LPARAM>(&request));
        return g_reply;
    }

    za_test::ChildProcess peer;
    // Created with the object, so the reply window exists before the first ask.
    PlainWindow replies{"vornwm32TestReplies", replyProcedure};
    HWND answeringWindow = nullptr;
    HWND silentWindow = nullptr;
    HWND control = nullptr;
};

// Before main: a peer never reaches GoogleTest.
struct PeerHook {
    // A static object built before main: in a peer process runBridgePeerIfAsked exits and never
    // returns here.
    PeerHook() { runBridgePeerIfAsked(); }
} peerHook;

} // namespace

std::unique_ptr<TargetSide> makeOtherProcessSide()
{
    return std::make_unique<OtherProcessSide>();
}

void runBridgePeerIfAsked()
{
    const char *mode = std::getenv(peerVariable);
    // With the variable unset, this is the test run itself and startup continues normally.
    if (!mode)
        return;
    // exit, not _exit: the sanitizers' checks at exit run for the peer too.
    std::exit(std::strcmp(mode, "serve") == 0 ? servePeer() : 99);
}

} // namespace za_test
