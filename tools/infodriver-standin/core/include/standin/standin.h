// The infodriver stand-in: plays the infodriver of one device. It owns a
// top-level window with the class and name that dravlet32's infoHwnd looks
// for, keeps the clients that registered and the slot table, answers the
// clients' questions, and carries out console commands that act as a real
// driver would.
//
// Single-threaded: everything runs on the thread that called start(), which
// must run the message loop (w32EventFd/w32DispatchPending on Linux).
#pragma once

#include <windows.h>

#include "standin/client_list.h"
#include "standin/command.h"
#include "standin/driver_settings.h"
#include "standin/event_pump.h"
#include "standin/slot_table.h"
#include "vornwm32.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// Told about changes, for a view of the driver.
class StandinObserver {
public:
    virtual void slotWritten(uint32_t /*index*/, const std::string & /*text*/) {}
    virtual void clientsChanged() {}
    virtual void settingsChanged() {}

protected:
    ~StandinObserver() = default;
};

class Standin {
public:
    using LineSink = std::function<void(const std::string &line)>;
    enum class StartResult { Ok, DeviceTaken, Failed };
    enum class Outcome { Continue, Quit, Stopped };

    // Longest text stored from one write; VEZOVO32 packets carry at most this.
    static constexpr size_t maxStoredText = 4096;

    // output: command answers (one line each, no line feed); log: one line
    // per message received.
    Standin(uint32_t device, LineSink output, LineSink log);
    ~Standin();

    Standin(const Standin &) = delete;
    Standin &operator=(const Standin &) = delete;

    // Registers the window class and creates the driver window. DeviceTaken
    // when another window already serves the device.
    StartResult start(std::string &error);

    // Parses and carries out one console line; answers go to output.
    Outcome executeLine(std::string_view line, EventPump &pump);
    Outcome execute(const Command &command, EventPump &pump);
    // Answers "error: <why>" for input that never became a command.
    void answerError(const std::string &why) const { answer("error: " + why); }

    // The end of the program: the closing notice to every client (logged),
    // then the table on output, headed "table <count>".
    void shutdown();

    uint32_t device() const { return device_; }
    HWND window() const { return window_; }
    const DriverSettings &settings() const { return settings_; }
    DriverSettings &settings() { return settings_; }
    const SlotTable &table() const { return table_; }
    const ClientList &clients() const { return clients_; }
    void setObserver(StandinObserver *observer) { observer_ = observer; }

    // Forgets every client whose window no longer exists; returns how many.
    size_t forgetGoneClients();

    // The window procedure's work; public for the window procedure only.
    LRESULT handleMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

private:
    // Result of one send to one client: its answer, or why there is none.
    struct SendResult {
        enum class Kind { Answer, Gone, Timeout } kind = Kind::Answer;
        LRESULT value = 0;
    };
    // While a bridge packet is replayed to our window: where it came from.
    struct BridgeContext {
        bool active = false;
        bool numberMode = false;
        uint16_t sender = 0;
        // The carried message, until the replay takes it: the replay is the
        // first message our window sees after bridgeReceive starts, and
        // anything sent to us while its handler waits is not the replay.
        UINT pending = 0;
        // The bound on the reply to the sender; a sender found hung while
        // its packet is replayed gets no further wait.
        BridgeBound *replyBound = nullptr;
    };

    // Messages (standin_messages.cpp)
    LRESULT onCopyData(WPARAM wParam, const COPYDATASTRUCT *packet);
    LRESULT onVezovoPacket(const COPYDATASTRUCT *packet);
    LRESULT onRegister(UINT msg, WPARAM wParam, LPARAM lParam, Transport mode);
    LRESULT onUnregister(LPARAM lParam);
    LRESULT onQuery(UINT msg, int32_t answer);
    LRESULT onWriteSlotMessage(WPARAM wParam, LPARAM lParam);
    LRESULT storeWrite(uint32_t wParam, std::string_view text, const std::string &via);
    void notifyClients(uint32_t index, const std::string &text);

    // Sending (standin.cpp)
    SendResult sendDirect(uint16_t handle, UINT msg, WPARAM wParam);
    SendResult sendText(uint16_t handle, UINT msg, WPARAM wParam, std::string_view text);
    // Why a send to a window came back without an answer.
    static SendResult failedSend(HWND target);
    // A client that is gone or did not answer in time counts as unregistered.
    void settle(uint16_t handle, const SendResult &result);
    void forgetClient(uint16_t handle, const std::string &why);
    static std::string describe(uint16_t handle, const SendResult &result);
    // Calls visit for each client registered when the round starts and
    // still registered when its turn comes; returns how many it visited.
    size_t forEachClient(const std::function<void(uint16_t handle)> &visit);

    // Commands (standin_commands.cpp): one handler per verb, in a table.
    struct ConsoleVerbs;
    using Sender = std::function<SendResult(uint16_t handle)>;
    void sendToClients(const Command &command, const std::string &what, const Sender &send);
    Outcome wait(const Command &command, EventPump &pump);
    void answerLines(const std::string &head, const std::vector<std::string> &lines);
    void settingsChangedAnswer(const std::string &line);
    std::string limitsLine() const;

    void log(const std::string &line) const;
    void answer(const std::string &line) const;

    uint32_t device_;
    LineSink output_;
    LineSink log_;
    HWND window_ = nullptr;
    bool classRegistered_ = false;
    DriverSettings settings_;
    SlotTable table_;
    ClientList clients_;
    BridgeContext bridge_;
    StandinObserver *observer_ = nullptr;
};

// "0x0a01": the form in which answers and the log show 16-bit handles.
std::string handleText(uint16_t handle);

// The window that a 16-bit handle names (the layer, like Windows, resolves
// the low 16 bits of a handle).
inline HWND windowOf(uint16_t handle)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
}

} // namespace standin
