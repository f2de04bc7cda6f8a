// The queue of slot notifications and text messages, delivered to the
// callback from the posted IFD_DRAIN_QUEUE, never inside the driver's send.
#include "kxInfodriver.h"

#include <cstdint>
#include <string>
#include <utility>

#include "decodeVORNString.h"
#include "readNumber.h"

using infodriver_internal::readNumber;

namespace {

// Counters wrap instead of overflowing.
void increment(int &counter)
{
    counter = static_cast<int>(static_cast<uint32_t>(counter) + 1u);
}

constexpr int textMessageFields = 7;
constexpr char quoteCharacter = '\'';

} // namespace

LRESULT kxInfodriver::queueEvent(HWND window, int type, int param, const std::string &text)
{
    if (!queueHasRoom(text.size())) {
        noteRefusedEvent();
        return 0;
    }
    if (refusedEvents != 0) {
        debugMessage(("event queue takes notifications again; " + std::to_string(refusedEvents) +
                      " were refused")
                         .c_str());
        refusedEvents = 0;
    }
    eventQueue.push_back(Event{type, param, text});
    queuedTextBytes += text.size();
    requestDrain(window);
    return 1;
}

bool kxInfodriver::queueHasRoom(size_t textBytes) const
{
    return eventQueue.size() < maxQueuedEvents && textBytes <= maxQueuedTextBytes - queuedTextBytes;
}

void kxInfodriver::noteRefusedEvent()
{
    // One line when refusing starts, not one per record of a flood.
    if (refusedEvents++ == 0)
        debugMessage(("event queue full (" + std::to_string(eventQueue.size()) + " records, " +
                      std::to_string(queuedTextBytes) + " bytes of text): notifications refused")
                         .c_str());
}

// One drain message per record while the thread's queue takes them. When a
// post is refused (the queue is at its quota), the drain messages already on
// their way deliver the record; with none on its way the post is owed and
// tried again at the next message to the window, so no record is stranded.
void kxInfodriver::requestDrain(HWND window)
{
    if (PostMessageA(window, IFD_DRAIN_QUEUE, 0, 0)) {
        ++drainsOnTheirWay;
        drainOwed = false;
    } else if (drainsOnTheirWay == 0) {
        drainOwed = true;
    }
}

void kxInfodriver::onDrainRequest(HWND window)
{
    if (drainsOnTheirWay != 0)
        --drainsOnTheirWay;
    drainQueue();
    // A bad text message stopped the drain: the records behind it need a
    // drain message of their own even when a refused post left them none.
    if (!eventQueue.empty() && drainsOnTheirWay == 0)
        requestDrain(window);
}

kxInfodriver::Event kxInfodriver::takeFront()
{
    Event event = std::move(eventQueue.front());
    eventQueue.pop_front();
    queuedTextBytes -= event.text.size();
    return event;
}

void kxInfodriver::drainQueue()
{
    // Each record leaves the queue before it is delivered, and the queue is
    // looked at afresh after each delivery: records appended during a
    // callback come next, and a nested drain never delivers one twice.
    while (!eventQueue.empty()) {
        const Event event = takeFront();
        if (!callback)
            continue;
        if (event.type == EVENT_SLOT) {
            increment(rxCount);
            callback->onSlotNotify(device, event.param, event.text);
        } else if (event.type == EVENT_TEXT) {
            // A bad text message stops the drain; the records behind it wait
            // for their own drain messages.
            if (!deliverTextMessage(event.text))
                return;
        }
    }
}

bool kxInfodriver::deliverTextMessage(const std::string &text)
{
    const decodeVORNString split(text.c_str(), quoteCharacter);
    if (split.fieldCount < textMessageFields)
        return false;
    const int toDevice = readNumber(split.fields[1]);
    if (checkDevice(static_cast<uint32_t>(toDevice)) || toDevice != device)
        return false;
    const int toWorkstation = readNumber(split.fields[2]);
    if (checkWorkstation(static_cast<uint32_t>(toWorkstation)) || toWorkstation != workstation)
        return false;
    const char *text1 = split.fields[3];
    if (checkString(text1))
        return false;
    const int number = readNumber(split.fields[4]);
    if (checkWorkstation(static_cast<uint32_t>(number)))
        return false;
    const char *text2 = split.fields[5];
    if (checkString(text2))
        return false;
    const char *text3 = split.fields[6];
    if (checkString(text3))
        return false;

    increment(rxCount);
    callback->onTextMessage(number, device, text1, text2, text3);
    return true;
}
