// What an infodriver client reports to its application. Every operation has
// an empty default, so an application overrides only what it needs. The
// device argument is always the client's own device number; text references
// are valid only for the duration of the call.
//
// A callback must not delete the client that calls it: the client goes on
// using itself after the callback returns.
#pragma once

#include <string>

class IkxInfodriverCallback {
public:
    virtual void onSlotNotify(int device, int index, const std::string &text);
    virtual void onTextMessage(int number, int device, const std::string &text1,
                               const std::string &text2, const std::string &text3);
    // state is 0, 1 or 2.
    virtual void onStateChange(int device, int state);
    virtual void onConnected(int device);
    virtual void onDisconnected(int device);

protected:
    // The client never owns or deletes its callback, so the interface has no
    // virtual destructor; a protected one keeps anyone else from deleting an
    // object through this interface.
    ~IkxInfodriverCallback() = default;
};
