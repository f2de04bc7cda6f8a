// Whether the text pointer in lParam of IFD_SLOT_NOTIFY or IFD_TEXT_MESSAGE
// may be read. A pointer means something only in the process that made it:
// it is read when the message was sent from the window's own thread (an
// in-process library, or the bridge replaying a text packet, whose pointer
// leads to the bridge's own NUL-terminated copy). A message sent directly
// from another thread or process, or replayed from a number packet (whose
// lParam is a number), is never read through: it is treated like a null
// pointer, as an empty text.
#pragma once

#include <windows.h>

#include <string>

namespace infodriver_internal {

// The bridge replays a received packet with a direct, same-thread
// SendMessageA, so the replayed message is the very next one that the
// window procedure sees. The procedure marks what the bridge will replay
// before calling bridgeReceive and takes the mark on entry. The mark names
// the packet's message: a packet the bridge refuses to replay is still
// answered, and what arrives while that answer waits is another message,
// from elsewhere, which must not take the mark.
enum class Replay { none, text, number };

void expectReplay(Replay kind, UINT msg);
// The mark when it names msg, else Replay::none; the mark is gone after.
Replay takeReplay(UINT msg);

// The text that lParam carries, or the empty text when it must not be read.
std::string incomingText(LPARAM lParam, Replay replay);

} // namespace infodriver_internal
