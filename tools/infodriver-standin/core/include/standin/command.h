// The console language of the stand-in: one command per line, from standard
// input or a script file. Parsing is a pure function from a line to a
// command, kept apart from executing it so that it can be tested and fuzzed
// on its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

enum class Verb {
    Help,
    Text,      // IFD_TEXT_MESSAGE through the bridge
    Notify,    // IFD_SLOT_NOTIFY through the bridge
    State,     // IFD_ENTER_STATE_1 / IFD_ENTER_STATE_2
    AskClear,  // IFD_ASK_FLAG_CLEAR
    AskSet,    // IFD_ASK_FLAG_SET
    SetWindow, // IFD_SET_DRIVER_WINDOW
    Closing,   // IFD_DRIVER_CLOSING
    Limit,
    Status,
    Limits,
    Announce,
    Dump,
    Clients,
    Stats,
    Wait,
    Sleep,
    Echo,
    Quit, // stays last: verbCount counts up to it
};

// How many verbs there are, so that code and tests can walk every one.
constexpr int verbCount = static_cast<int>(Verb::Quit) + 1;

enum class LimitName { MaxDevices, MaxSlots, C052, C05B };
enum class WaitFor { Clients, Writes };

// Longest text that fits a bridge packet of 512 bytes with its NUL.
constexpr size_t maxCommandText = 511;
// Longest console line; longer ones are refused as a whole.
constexpr size_t maxLineLength = 4096;
// Longest wait or sleep, so that a typo cannot park a script for days.
constexpr uint32_t maxWaitMs = 3600000;
constexpr uint32_t defaultWaitMs = 10000;

struct Command {
    Verb verb = Verb::Help;
    uint16_t target = 0;  // "to HANDLE" prefix; 0 means every registered client
    std::string text;     // Text, Echo; Notify when hasText
    bool hasText = false; // Notify: a text was given (else the stored one is sent)
    uint16_t slot = 0;    // Notify
    int state = 0;        // State: 1 or 2
    LimitName limit = LimitName::MaxSlots;
    int32_t value = 0;      // Limit, Status
    bool hasWindow = false; // SetWindow: a handle was given (else our own window)
    uint32_t window = 0;    // SetWindow
    WaitFor waitFor = WaitFor::Clients;
    uint32_t count = 0; // Wait
    uint32_t ms = 0;    // Wait (timeout), Sleep
    bool on = false;    // Announce
};

struct ParseResult {
    enum class Status { Empty, Ok, Error };
    Status status = Status::Empty;
    Command command;
    std::string error; // Status::Error: why, without the "error: " prefix
};

// Blank lines and lines starting with '#' are Empty. A trailing CR or LF is
// ignored, so scripts with Windows line ends work.
ParseResult parseCommand(std::string_view line);

// The word that names a verb on the console ("ask-set", "set-window", ...).
const char *verbWord(Verb verb);
const char *limitWord(LimitName limit);
// True for the verbs that send something to clients (and take "to HANDLE").
bool sendsToClients(Verb verb);

// The lines that "help" prints.
std::vector<std::string> helpLines();

} // namespace standin
