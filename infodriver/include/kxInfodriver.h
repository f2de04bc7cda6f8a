// The infodriver client: the one object through which an application talks
// to the infodriver of one device. It owns a hidden message-only window that
// receives everything the driver sends, queues slot notifications and text
// messages, and reports to an IkxInfodriverCallback that it never owns.
//
// Everything runs on the thread that created the client (the thread that
// owns the message window and runs the message loop); nothing is locked.
// Operations that can fail return true on failure.
#pragma once

#include <windows.h>

#include <cstddef>
#include <deque>
#include <string>

#include "IkxInfodriverCallback.h"
#include "kxCheck.h"
#include "kxInfodriverProtocol.h"

class kxInfodriver : public kxCheck {
public:
    // A queued slot notification or text message.
    struct Event {
        int type;         // EVENT_SLOT or EVENT_TEXT
        int param;        // slot index for EVENT_SLOT, 0 for EVENT_TEXT
        std::string text; // own copy of the received text
    };

    // The event queue's bounds. A slot notification or text message that
    // would go beyond either is refused: the driver's send is answered 0,
    // the record is not kept, and one diagnostic line tells of it (another
    // when the queue takes records again). A flood cannot take all memory,
    // and what was queued before it is delivered in order.
    static constexpr size_t maxQueuedEvents = 131072;
    static constexpr size_t maxQueuedTextBytes = size_t(32) << 20;

    // callback may be null (then nothing is reported); name starts every
    // diagnostic line. Shows a message box when the message window cannot be
    // created, and then works on without a window.
    kxInfodriver(IkxInfodriverCallback *callback, const std::string &name);
    ~kxInfodriver() override;

    kxInfodriver(const kxInfodriver &) = delete;
    kxInfodriver &operator=(const kxInfodriver &) = delete;

    // Attaches to the infodriver of device, leaving a living earlier driver
    // first. mode: 0 no transport, 1 copy-data bridge, 2 VEZOVO32. reserved is
    // accepted and not used. True when no driver window was found.
    bool connect(int device, int mode, int reserved);
    // Leaves the driver. True when no driver window was attached or it no
    // longer exists.
    bool disconnect();
    // Writes text into slot index. True when a check refused the write; a
    // handed-on write (or one dropped for want of a transport) gives false.
    bool updateSlot(unsigned int index, const std::string &text, bool flagBit);

    // The message window's procedure; finds its client in window long 0.
    static LRESULT CALLBACK messageWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

    // Read access to the connection's state, for diagnostics and tests.
    IkxInfodriverCallback *getCallback() const { return callback; }
    HWND getDriverWindow() const { return driverWindow; }
    HWND getMessageWindow() const { return messageWindow; }
    int getTransportMode() const { return transportMode; }
    int getWorkstation() const { return workstation; }
    int getDevice() const { return device; }
    int getTxCount() const { return txCount; }
    int getRxCount() const { return rxCount; }
    int getDriverState() const { return driverState; }
    int getStateTwoAllowed() const { return stateTwoAllowed; }
    const std::deque<Event> &getEventQueue() const { return eventQueue; }
    int getMaxDevices() const { return maxDevices; }
    int getMaxSlots() const { return maxSlots; }
    int getLimitC052() const { return limitC052; }
    int getLimitC05B() const { return limitC05B; }
    int getMaxString() const { return maxString; }

private:
    void createMessageWindow();
    void destroyMessageWindow();
    HWND lookUpDriverWindow(int device);
    void askLimits();
    void askStatus();
    // text: what lParam of a slot notification or text message carried, as
    // far as it could be read safely.
    LRESULT handleMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam,
                          const std::string &text);
    LRESULT queueEvent(HWND window, int type, int param, const std::string &text);
    bool queueHasRoom(size_t textBytes) const;
    void noteRefusedEvent();
    void requestDrain(HWND window);
    void onDrainRequest(HWND window);
    void drainQueue();
    Event takeFront();
    // Tells the callback once that the attached driver's window is gone.
    // The callback may close the application: nothing may follow the call.
    void reportDriverGone();
    bool deliverTextMessage(const std::string &text);
    bool textTooLong(const std::string &text);

    IkxInfodriverCallback *callback;
    HWND driverWindow;
    HWND messageWindow;
    int transportMode;
    int workstation;
    int device;
    int txCount;
    int rxCount;
    int driverState;
    int stateTwoAllowed;
    std::deque<Event> eventQueue;

    // Bookkeeping of the queue and the connection, not part of its state.
    size_t queuedTextBytes = 0;
    size_t refusedEvents = 0;      // refused since the queue last took one
    unsigned drainsOnTheirWay = 0; // IFD_DRAIN_QUEUE posted, not yet handled
    bool drainOwed = false;        // records wait and no drain message is on its way
    bool goneReported = false;     // onDisconnected already told for this driver
};
