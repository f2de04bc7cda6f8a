// What the driver window does with each message it receives: one log line
// per message, and an answer as the protocol expects it.
#include "standin/standin.h"

#include "kxInfodriverProtocol.h"
#include "standin/message_names.h"
#include "standin/text_quote.h"
#include "vezovo32_packet.h"
#include "vornwm32.h"

#include <cstdio>
#include <cstring>

namespace standin {

namespace {

std::string hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

LRESULT Standin::handleMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_COPYDATA:
        return onCopyData(wParam, reinterpret_cast<const COPYDATASTRUCT *>(lParam));
    case IFD_REGISTER_COPYDATA:
        return onRegister(msg, wParam, lParam, Transport::CopyData);
    case IFD_REGISTER_LIBRARY:
        return onRegister(msg, wParam, lParam, Transport::Library);
    case IFD_UNREGISTER:
        return onUnregister(lParam);
    case IFD_QUERY_MAX_DEVICES:
        return onQuery(msg, settings_.maxDevices);
    case IFD_QUERY_MAX_SLOTS:
        return onQuery(msg, settings_.maxSlots);
    case IFD_QUERY_LIMIT_C052:
        return onQuery(msg, settings_.limitC052);
    case IFD_QUERY_LIMIT_C05B:
        return onQuery(msg, settings_.limitC05B);
    case IFD_QUERY_STATUS:
        return onQuery(msg, settings_.status);
    case IFD_WRITE_SLOT:
        return onWriteSlotMessage(wParam, lParam);
    default:
        break;
    }
    // System messages are the window's own business; everything from
    // WM_USER up was meant for the driver.
    if (msg >= WM_USER)
        log(messageName(msg) + " wParam=" + hex(wParam) +
            " lParam=" + hex(static_cast<uintptr_t>(lParam)) + ": not for a driver, ignored");
    return DefWindowProcA(window, msg, wParam, lParam);
}

LRESULT Standin::onCopyData(WPARAM wParam, const COPYDATASTRUCT *packet)
{
    const uint16_t sender = static_cast<uint16_t>(wParam & 0xFFFF);
    if (packet == nullptr) {
        log("WM_COPYDATA from " + handleText(sender) + " without a packet: ignored");
        return 0;
    }
    if (packet->dwData == static_cast<ULONG_PTR>(VEZOVO32_PACKET_CODE))
        return onVezovoPacket(packet);
    if (packet->cbData != 0 && packet->lpData == nullptr) {
        log("WM_COPYDATA from " + handleText(sender) + ": " + std::to_string(packet->cbData) +
            " bytes announced, no data: ignored");
        return 0;
    }

    const uint32_t dwData = static_cast<uint32_t>(packet->dwData);
    const UINT carried = dwData >> 16;
    if (carried == BRIDGE_REPLY) {
        bridgeReceive(window_, windowOf(sender), packet);
        log("BRIDGE_REPLY from " + handleText(sender) + ": " + std::to_string(dwData & 0xFFFF));
        return 1;
    }
    // System messages carry pointers or act on the window itself: replaying
    // one with a number or a text as lParam would be unsafe.
    if (carried < WM_USER) {
        log("WM_COPYDATA from " + handleText(sender) + " carrying " + messageName(carried) +
            ": not a protocol message, ignored");
        return 0;
    }
    BridgeBound replyBound = {SMTO_ABORTIFHUNG, settings_.clientTimeoutMs};
    const BridgeContext outer = bridge_;
    bridge_.active = true;
    bridge_.numberMode = packet->cbData == bridgeNumberSize;
    bridge_.sender = sender;
    bridge_.pending = carried;
    bridge_.replyBound = &replyBound;
    // Replays the carried message to our window and answers the sender,
    // which is waiting for the answer unless it stopped or died meanwhile.
    const bool answered = bridgeReceiveWithin(&replyBound, window_, windowOf(sender), packet);
    bridge_ = outer;
    if (!answered) {
        const SendResult failed = failedSend(windowOf(sender));
        log("BRIDGE_REPLY to " + describe(sender, failed) + ": not taken");
        settle(sender, failed);
    }
    return 1;
}

LRESULT Standin::onVezovoPacket(const COPYDATASTRUCT *packet)
{
    Vezovo32Message message;
    if (const char *why = vezovo32CheckPacket(packet, &message)) {
        log(std::string("WM_COPYDATA from VEZOVO32: bad packet (") + why + "): ignored");
        return 0;
    }
    if (message.msg != IFD_WRITE_SLOT) {
        log("WM_COPYDATA from VEZOVO32 carrying " + messageName(message.msg) +
            ": only IFD_WRITE_SLOT travels this way, ignored");
        return 0;
    }
    return storeWrite(message.wParam, std::string_view(message.text, message.textLength),
                      "via VEZOVO32");
}

LRESULT Standin::onRegister(UINT msg, WPARAM wParam, LPARAM lParam, Transport mode)
{
    // Only the low 16 bits of the client's handle travel.
    const uint16_t handle = static_cast<uint16_t>(wParam & 0xFFFF);
    const auto device = static_cast<int32_t>(lParam);
    const std::string head =
        messageName(msg) + " from " + handleText(handle) + " for device " + std::to_string(device);
    if (handle == 0) {
        log(head + ": no window to answer, ignored");
        return 0;
    }
    if (device != static_cast<int32_t>(device_)) {
        log(head + ": this is device " + std::to_string(device_) + ", ignored");
        return 0;
    }
    const bool added = clients_.add(Client{handle, mode, device_});
    log(head + (added ? ": registered (" : ": registered again (") + transportWord(mode) + ")");
    if (observer_)
        observer_->clientsChanged();
    if (settings_.announce)
        settle(handle, sendDirect(handle, IFD_SET_DRIVER_WINDOW,
                                  static_cast<WPARAM>(reinterpret_cast<uintptr_t>(window_))));
    return 1;
}

// IFD_UNREGISTER names the device, not the client, and a sent message does
// not tell who sent it. Clients whose windows are gone are forgotten first;
// then the one client left for the device, if it is the only one.
LRESULT Standin::onUnregister(LPARAM lParam)
{
    const auto device = static_cast<int32_t>(lParam);
    const std::string head = "IFD_UNREGISTER for device " + std::to_string(device);
    forgetGoneClients();
    std::vector<uint16_t> candidates;
    for (const Client &c : clients_.all()) {
        if (static_cast<int32_t>(c.device) == device)
            candidates.push_back(c.handle);
    }
    if (candidates.empty()) {
        log(head + ": no client registered for it");
        return 0;
    }
    if (candidates.size() > 1) {
        log(head + ": " + std::to_string(candidates.size()) +
            " clients registered for it, cannot tell which one left; each is forgotten when its window goes");
        return 1;
    }
    log(head + ": client " + handleText(candidates[0]) + " unregistered");
    clients_.remove(candidates[0]);
    if (observer_)
        observer_->clientsChanged();
    return 1;
}

LRESULT Standin::onQuery(UINT msg, int32_t answer)
{
    log(messageName(msg) + ": answered " + std::to_string(answer));
    return static_cast<LRESULT>(answer);
}

// The text pointer of IFD_WRITE_SLOT is readable only when the message comes
// from this thread: the bridge's replay of a text packet (a pointer into its
// private copy) or a direct call in this process. From another process
// lParam is a number that means nothing here. The replay is told by the
// bridge's mark, not by InSendMessage(): Windows still reports the outer
// cross-process WM_COPYDATA while the bridge replays it.
LRESULT Standin::onWriteSlotMessage(WPARAM wParam, LPARAM lParam)
{
    const bool replay = bridge_.active && bridge_.pending == IFD_WRITE_SLOT;
    bridge_.pending = 0;
    const uint32_t param = static_cast<uint32_t>(wParam);
    const std::string via = replay ? "via bridge from " + handleText(bridge_.sender) : "direct";
    const std::string head = "IFD_WRITE_SLOT wParam=" + hex(param) + " " + via;
    if (!replay && InSendMessage()) {
        log(head + " from another process: its text cannot be read there, ignored");
        return 0;
    }
    if (replay && bridge_.numberMode) {
        log(head + ": a number packet carries no text, ignored");
        return 0;
    }
    if (lParam == 0) {
        log(head + ": no text, ignored");
        return 0;
    }
    const char *text = reinterpret_cast<const char *>(lParam);
    const size_t limit = replay ? bridgeTextSize : maxStoredText;
    return storeWrite(param, std::string_view(text, strnlen(text, limit)), via);
}

// Bit 15 of wParam is the writer's flag: a flagged write is stored without
// notifying the clients (a quiet write); the index is wParam without it.
LRESULT Standin::storeWrite(uint32_t wParam, std::string_view text, const std::string &via)
{
    const bool quiet = (wParam & IFD_WRITE_SLOT_FLAG) != 0;
    const uint32_t index = wParam & ~IFD_WRITE_SLOT_FLAG;
    std::string head = "IFD_WRITE_SLOT wParam=" + hex(wParam) + " " + via + ": slot " +
                       std::to_string(index) + " " + quoteText(text.substr(0, maxStoredText));
    if (text.size() > maxStoredText)
        text = text.substr(0, maxStoredText);
    switch (table_.write(index, text, settings_.highestSlot())) {
    case SlotTable::WriteResult::OutOfRange:
        log(head + ": outside 1.." + std::to_string(settings_.highestSlot()) + ", ignored");
        return 0;
    case SlotTable::WriteResult::Full:
        log(head + ": the table holds " + std::to_string(SlotTable::maxEntries) +
            " slots already, ignored");
        return 0;
    case SlotTable::WriteResult::Stored:
        break;
    }
    const std::string stored(text);
    if (quiet) {
        log(head + ": stored (flagged: no notification)");
    } else {
        log(head + ": stored, notifying " + std::to_string(clients_.size()) + " client(s)");
    }
    if (observer_)
        observer_->slotWritten(index, stored);
    if (!quiet)
        notifyClients(index, stored);
    return 1;
}

// Every registered client hears of every write, the writer included.
void Standin::notifyClients(uint32_t index, const std::string &text)
{
    forEachClient([&](uint16_t handle) {
        // Only 16 bits of wParam travel through the bridge. A client found
        // hung is forgotten, so the rest of this round and later ones skip it.
        settle(handle, sendText(handle, IFD_SLOT_NOTIFY, index & 0xFFFF, text));
    });
}

} // namespace standin
