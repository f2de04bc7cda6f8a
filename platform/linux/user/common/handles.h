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

enum class WindowKind { MessageOnly, TopLevel, Child };

// Per-process quotas, as on Windows: posted messages waiting in one thread's
// queue, and windows of one process. A runaway or hostile program then fails
// its own calls instead of exhausting the station or a peer's memory.
constexpr size_t kPostQuota = 10000;
constexpr size_t kWindowQuota = 10000;

} // namespace w32u
