// Sends between processes: results and full-width parameters, InSendMessage,
// sends nested back and forth, posts that wait while a send is under way,
// a sent message overtaking posted ones, and SendMessageTimeoutA.
#include "conformance.h"

#include "peer_link.h"

using namespace conformance_test;

namespace {

// Both crossSendMain and crossSendPeer use these ids, so each process reads the other's message
// numbers the same way.
enum : UINT {
    MSG_ADD = WM_USER + 1,
    MSG_XOR = WM_USER + 2,
    MSG_IN_SEND = WM_USER + 3,
    MSG_NEST = WM_USER + 4,
    MSG_POST_BACK = WM_USER + 5,
    MSG_LATE = WM_USER + 6,
    MSG_PRODUCE = WM_USER + 7,
    MSG_SEQUENCE = WM_USER + 8,
    MSG_SLOW = WM_USER + 9,
    MSG_NESTED_LOCAL = WM_USER + 10,
};

// Set to the peer's window in crossSendMain and to the main window in crossSendPeer, so nest
// always sends across to the other process.
HWND other; // the window of the other process

// Each level sends depth-1 to the other process and adds 1 to the answer, and depth 0 answers 1;
// main's send of depth 4 makes the peer run nest(4), which bounces 3, 2, 1 and 0 between the
// processes and comes back as 1, 2, 3, 4, 5.
LRESULT nest(WPARAM depth)
{
    return depth == 0 ? 1 : SendMessageA(other, MSG_NEST, depth - 1, 0) + 1;
}

int crossSendMain(const std::vector<std::string> &)
{
    bool lateArrived = false;
    std::vector<unsigned> sequence;
    PeerLink link;
    // The handler returns true only for the three messages it answers, and it captures lateArrived
    // and sequence by reference so the checks below see what it recorded.
    Handler handler = [&](HWND, UINT msg, WPARAM wParam, LPARAM, LRESULT *result) {
        switch (msg) {
        case MSG_NEST:
            say("  main: nested depth %u, InSendMessage %d\n", static_cast<unsigned>(wParam),
                InSendMessage() ? 1 : 0);
            *result = nest(wParam);
            return true;
        case MSG_LATE:
            lateArrived = true;
            return true;
        case MSG_SEQUENCE:
            sequence.push_back(static_cast<unsigned>(wParam));
            return true;
        }
        return false;
    };
    // other must be assigned before any send below, and peerWindow is read only after start
    // succeeded.
    if (!link.start("cross_send", handler))
        return 1;
    other = link.peerWindow();

    // The peer adds wParam and lParam, so 20 and 22 come back as 42.
    say("add -> %lu\n",
        static_cast<unsigned long>(static_cast<DWORD>(SendMessageA(other, MSG_ADD, 20, 22))));
    // The peer cuts both values to 32 bits and xors them: 0xFFFFFFFF ^ 0x0F0F0F0F = 0xF0F0F0F0,
    // printed as a DWORD so the transcript does not depend on pointer width.
    LRESULT x = SendMessageA(other, MSG_XOR, static_cast<WPARAM>(0xFFFFFFFFu),
                             static_cast<LPARAM>(0x0F0F0F0F));
    say("xor of full-width values -> 0x%lx\n", static_cast<unsigned long>(static_cast<DWORD>(x)));
    say("InSendMessage in the other process -> %ld\n",
        static_cast<long>(SendMessageA(other, MSG_IN_SEND, 0, 0)));
    say("InSendMessage here, outside any send -> %d\n", InSendMessage() ? 1 : 0);
    // The peer answers with what InSendMessage said inside a send to its own window, made while it
    // was still handling this one.
    say("InSendMessage in a same-thread send made while handling ours -> %ld\n",
        static_cast<long>(SendMessageA(other, MSG_NESTED_LOCAL, 0, 0)));

    say("nested sends, depth 4\n");
    LRESULT depth = SendMessageA(other, MSG_NEST, 4, 0);
    say("  -> %ld\n", static_cast<long>(depth));

    say("a post during a send waits for the loop\n");
    // The peer posts MSG_LATE back and returns; the send's result is ignored.
    SendMessageA(other, MSG_POST_BACK, 0, 0);
    say("  arrived before the send returned: %d\n", lateArrived ? 1 : 0);
    say("  arrived after pumping: %d\n", pumpUntil([&] { return lateArrived; }, 5000) ? 1 : 0);

    say("a send overtakes earlier posts\n");
    // The peer posts 1, 2 and 3 and then sends 4 before answering, so 4 can be handled while main
    // waits in this send, and the posts only when pumped.
    SendMessageA(other, MSG_PRODUCE, 0, 0);
    // Waits until all four values have been recorded, or 5000 passes.
    pumpUntil([&] { return sequence.size() >= 4; }, 5000);
    std::string order;
    for (unsigned n : sequence)
        order += " " + std::to_string(n);
    say("  order:%s\n", order.c_str());

    say("SendMessageTimeoutA\n");
    DWORD_PTR result = 0;
    // Cleared so that the printed error is the one this call left.
    SetLastError(0);
    // The peer sleeps 1000 ms before answering, ten times the 100 ms allowed here.
    LRESULT ok = SendMessageTimeoutA(other, MSG_SLOW, 0, 0, SMTO_NORMAL, 100, &result);
    say("  slow answer, 100 ms -> %ld, error %lu\n", static_cast<long>(ok != 0),
        static_cast<unsigned long>(GetLastError()));
    // Reset so that the printed result can only come from this call.
    result = 0;
    // The peer answers 1 + 2 = 3 well within the ten seconds.
    ok = SendMessageTimeoutA(other, MSG_ADD, 1, 2, SMTO_NORMAL, 10000, &result);
    say("  quick answer, 10 s -> %ld, result %lu\n", static_cast<long>(ok != 0),
        static_cast<unsigned long>(result));

    say("peer exit code %d\n", link.finish());
    return 0;
}

int crossSendPeer(const std::vector<std::string> &args)
{
    HWND main = mainWindowOf(args);
    other = main;
    Handler handler = [main](HWND self, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT *result) {
        switch (msg) {
        case MSG_NESTED_LOCAL:
            *result = SendMessageA(self, MSG_IN_SEND, 0, 0);
            return true;
        case MSG_ADD:
            *result = static_cast<LRESULT>(wParam + lParam);
            return true;
        case MSG_XOR:
            *result = static_cast<LRESULT>(static_cast<DWORD>(wParam) ^ static_cast<DWORD>(lParam));
            return true;
        case MSG_IN_SEND:
            *result = InSendMessage() ? 1 : 0;
            return true;
        case MSG_NEST:
            *result = nest(wParam);
            return true;
        case MSG_POST_BACK:
            *result = PostMessageA(main, MSG_LATE, 0, 0);
            return true;
        case MSG_PRODUCE:
            for (WPARAM n = 1; n <= 3; ++n)
                PostMessageA(main, MSG_SEQUENCE, n, 0);
            *result = SendMessageA(main, MSG_SEQUENCE, 4, 0);
            return true;
        case MSG_SLOW:
            // Blocks the peer's thread, so main's 100 ms SendMessageTimeoutA cannot get an answer
            // in time.
            Sleep(1000);
            *result = 9;
            return true;
        }
        return false;
    };
    return runPeer(args, handler);
}

} // namespace

CONFORMANCE_SCENARIO(cross_send, crossSendMain, crossSendPeer);
