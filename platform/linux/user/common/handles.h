// What both sides of the layer agree on about a window: its handle's bits,
// its kind, and the per-process quotas.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

namespace w32u {

// Handles are 32-bit values wherever they come from: a 64-bit HWND built from
// a sign-extended or zero-extended 32-bit number means its low 32 bits.
inline uint32_t bits(HWND h)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h));
}
inline HWND toHwnd(uint32_t v)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(v));
}

constexpr uint32_t kMessageParent = 0xFFFFFFFDu; // HWND_MESSAGE
constexpr uint32_t kBroadcast = 0xFFFFu;         // HWND_BROADCAST
constexpr uint32_t kLow = 0xFFFFu;

inline bool isShortHandle(uint32_t v)
{
    return (v >> 16) == 0;
}

// Handle slots no window gets: 0, and the low halves of HWND_BROADCAST and
// HWND_MESSAGE, which a short handle would otherwise make ambiguous.
inline bool isReservedSlot(uint32_t low)
{
    return low == 0 || low == 0xFFFF || low == 0xFFFD;
}

// A window's full handle: the slot in the low half, a generation that
// changes as allocation wraps in the high half (never 0, never negative as
// a 32-bit number), so that a slot's next window gets another handle.
inline uint32_t fullHandle(uint32_t low, uint32_t generation)
{
    return (((generation % 0x7FFFu) + 1u) << 16) | low;
}

enum class WindowKind { MessageOnly, TopLevel, Child };

// Per-process quotas, as on Windows: posted messages waiting in one thread's
// queue, and windows of one process. A runaway or hostile program then fails
// its own calls instead of exhausting the station or a peer's memory.
constexpr size_t kPostQuota = 10000;
constexpr size_t kWindowQuota = 10000;

} // namespace w32u
