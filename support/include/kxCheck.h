// Limits of one infodriver connection, and the checks against them. A check
// that finds its value bad writes one diagnostic line to the debugger output
// and returns true; a good value writes nothing and returns false. What to do
// about a bad value is the caller's decision.
#pragma once

#include <cstdint>
#include <string>

class kxCheck {
public:
    // The name starts every diagnostic line ("<name>: <text>\n"). A null name
    // is taken as the empty name.
    explicit kxCheck(const char *name);
    virtual ~kxCheck();

    // Store the value as given; no validation and no diagnostic. A limit of 0
    // makes every non-zero value bad.
    void setMaxDevices(int32_t value);
    void setMaxSlots(int32_t value);
    void setLimitC052(int32_t value);
    void setLimitC05B(int32_t value);

    // Each returns true when the value is bad, after one diagnostic line.
    bool checkDevice(uint32_t device);
    bool checkIndex(uint32_t index);
    // Too long at maxString bytes or more; the line carries the whole text.
    // A null text counts as the empty text, which is good.
    bool checkString(const char *text);
    // Valid from 1 to 65535.
    bool checkWorkstation(uint32_t workstation);

protected:
    // Writes "<name>: <text>\n" to the debugger output in one call.
    void debugMessage(const char *text);

    std::string name;
    int32_t maxDevices;
    int32_t maxSlots;
    int32_t limitC05B; // stored only: nothing in this system reads it
    int32_t limitC052; // stored only: nothing in this system reads it
    int32_t maxString;
};
