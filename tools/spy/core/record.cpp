/*
 * Checks and prints captured message records. parseRecord validates a raw buffer as one
 * W32SpyRecord header followed by the captured WM_COPYDATA bytes, and copies it into a Record.
 * formatRecord turns a Record into one log line. It hands WM_COPYDATA payloads to the packet
 * decoder through copyDataOf, which carriedOf also uses to pull out the message such a payload
 * carries.
 */
#include "spy/record.h"

#include "spy/message_names.h"
#include "spy/packet_decode.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

namespace spy {

bool parseRecord(const unsigned char *bytes, size_t n, Record &out, std::string &why)
{
    // Checked before the memcpy so the header copy never reads past n.
    if (n < sizeof(W32SpyRecord)) {
        why = "shorter than a record (" + std::to_string(n) + " bytes)";
        return false;
    }
    W32SpyRecord h;
    // memcpy rather than a cast, so the buffer's alignment does not matter.
    memcpy(&h, bytes, sizeof h);
    if (h.magic != W32SPY_RECORD_MAGIC || h.version != W32SPY_RECORD_VERSION) {
        why = "not a record of this version";
        return false;
    }
    // The captured part may not exceed its cap or the declared copy size, and the record must be
    // exactly header plus captured bytes and exactly n long. For example, with 64 bytes shown,
    // size must equal sizeof h + 64.
    if (h.copyShown > W32SPY_COPY_SHOWN || h.copyShown > h.copyBytes ||
        h.size != sizeof h + h.copyShown || h.size != n) {
        why = "sizes do not add up";
        return false;
    }
    if (h.kind != W32SPY_SEND && h.kind != W32SPY_POST) {
        why = "unknown kind " + std::to_string(h.kind);
        return false;
    }
    out.head = h;
    // Everything after the header is the captured payload, which may be shorter than copyBytes.
    out.data.assign(bytes + sizeof h, bytes + n);
    return true;
}

namespace {

CopyData copyDataOf(const Record &r)
{
    // cbData keeps the declared size while shown is what was captured, so the decoder can tell a
    // cut capture from a malformed packet.
    CopyData d;
    d.dwData = r.head.copyDwData;
    d.cbData = r.head.copyBytes;
    d.bytes = r.data.data();
    d.shown = static_cast<uint32_t>(r.data.size());
    return d;
}

std::string clockText(int64_t ns)
{
    // Whole seconds go through localtime_r; the remainder is printed as microseconds, so 1500 ns
    // past a second shows as .000001.
    time_t secs = static_cast<time_t>(ns / 1000000000);
    tm local{};
    localtime_r(&secs, &local);
    char text[32];
    snprintf(text, sizeof text, "%02d:%02d:%02d.%06ld", local.tm_hour, local.tm_min, local.tm_sec,
             static_cast<long>((ns % 1000000000) / 1000));
    return text;
}

std::string tookText(int64_t ns)
{
    char text[32];
    // Below 10 ms the duration is in whole microseconds, otherwise in whole milliseconds:
    // 9,999,999 ns prints 9999 us, and 12,500,000 ns prints 12 ms.
    if (ns < 10000000)
        snprintf(text, sizeof text, "%lld us", static_cast<long long>(ns / 1000));
    else
        snprintf(text, sizeof text, "%lld ms", static_cast<long long>(ns / 1000000));
    return text;
}

std::string number(uint64_t v)
{
    char text[32];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

} // namespace

uint32_t carriedOf(const Record &r)
{
    // All ones stays as the answer when the record is not WM_COPYDATA or carriedMessage declines
    // (too short, not a recognised packet, or a bridge reply).
    uint32_t msg = 0xFFFFFFFFu;
    if (r.head.msg == WM_COPYDATA)
        carriedMessage(copyDataOf(r), msg);
    return msg;
}

std::string outcomeText(const W32SpyRecord &h)
{
    bool broadcast = (h.flags & W32SPY_FLAG_BROADCAST) != 0;
    // A successful post has no result, and a successful send shows its result in hex. Any outcome
    // not listed falls through and is printed by number.
    switch (h.outcome) {
    case W32SPY_OK:
        return h.kind == W32SPY_SEND ? "= " + number(h.result) : "posted";
    case W32SPY_NO_WINDOW:
        return "refused: no window (error 1400)";
    case W32SPY_TIMED_OUT:
        return "timed out (error 1460)";
    case W32SPY_HUNG:
        // The broadcast flag changes only the wording for a hung target.
        return broadcast ? "hung: skipped (error 1460)" : "hung: gave up (error 1460)";
    case W32SPY_FAILED:
        return "refused: not serving (error 1400)";
    case W32SPY_BAD_PARAMETER:
        return "refused: bad parameter (error 87)";
    case W32SPY_NO_RESOURCES:
        return "failed: no resources (error 8)";
    case W32SPY_QUEUE_FULL:
        return "refused: queue full (error 1816)";
    }
    return "outcome " + std::to_string(h.outcome);
}

std::string formatRecord(const Record &r, const std::string &targetClass)
{
    const W32SpyRecord &h = r.head;
    char who[96];
    snprintf(who, sizeof who, "%d:%d -> 0x%08x pid %d", h.pid, h.tid, h.target, h.targetPid);
    std::string kind = h.kind == W32SPY_SEND ? "send" : "post";
    if (h.flags & W32SPY_FLAG_BROADCAST)
        kind = "broadcast-" + kind;
    std::string line = clockText(h.realtimeNs) + " " + kind + " " + who;
    if (!targetClass.empty())
        line += " [" + targetClass + "]";
    line += " " + messageName(h.msg);
    if (h.msg == WM_COPYDATA)
        line += " " + describeCopyData(copyDataOf(r));
    else
        line += " wParam=" + number(h.wParam) + " lParam=" + number(h.lParam);
    line += " " + outcomeText(h);
    // Duration applies only to sends; a negative timeoutMs is left out of the line.
    if (h.kind == W32SPY_SEND)
        line += " (" + tookText(h.tookNs) + ")";
    if (h.kind == W32SPY_SEND && h.timeoutMs >= 0)
        line += " timeout=" + std::to_string(h.timeoutMs) + "ms";
    return line;
}

} // namespace spy
