// Console commands: what a real driver would do, on request.
#include "standin/standin.h"

#include "kxInfodriverProtocol.h"
#include "standin/text_quote.h"

#include <cstdio>

namespace standin {

namespace {

// Control bytes and DEL count as unprintable, while bytes of 0x80 and above pass, so UTF-8 text is
// echoed as it stands.
bool printable(const std::string &text)
{
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return false;
    }
    return true;
}

} // namespace

// A blank or '#' line gets no answer at all, and a parse error gets an "error: " answer; neither
// ends the session.
Standin::Outcome Standin::executeLine(std::string_view line, EventPump &pump)
{
    const ParseResult parsed = parseCommand(line);
    switch (parsed.status) {
    case ParseResult::Status::Empty:
        return Outcome::Continue;
    case ParseResult::Status::Error:
        answer("error: " + parsed.error);
        return Outcome::Continue;
    case ParseResult::Status::Ok:
        break;
    }
    return execute(parsed.command, pump);
}

// The head line carries the count, as in "ok dump 3", so a reader knows how many lines follow it.
void Standin::answerLines(const std::string &head, const std::vector<std::string> &lines)
{
    answer(head);
    for (const std::string &line : lines)
        answer(line);
}

std::string Standin::limitsLine() const
{
    // For example: "max-devices=4 max-slots=16 c052=0 c05b=0 status=0 announce=off".
    return "max-devices=" + std::to_string(settings_.maxDevices) +
           " max-slots=" + std::to_string(settings_.maxSlots) +
           " c052=" + std::to_string(settings_.limitC052) +
           " c05b=" + std::to_string(settings_.limitC05B) +
           " status=" + std::to_string(settings_.status) +
           " announce=" + (settings_.announce ? "on" : "off");
}

// Sends to the one window named by "to", or to every registered client, and
// answers with each client's result. Clients found gone or hung are
// forgotten.
void Standin::sendToClients(const Command &command, const std::string &what, const Sender &send)
{
    // The handles are collected first, so the loop below does not walk clients_ while results are
    // settled. A "to" target is sent even if it never registered, and it counts as clients=1.
    std::vector<uint16_t> handles;
    if (command.target != 0) {
        handles.push_back(command.target);
    } else {
        for (const Client &c : clients_.all())
            handles.push_back(c.handle);
    }
    std::string results;
    for (uint16_t handle : handles) {
        const SendResult r = send(handle);
        // settle runs before the result is described, once per handle, in the order sent.
        settle(handle, r);
        results += " " + describe(handle, r);
    }
    // With no clients registered, nothing is sent and the answer is "ok WHAT clients=0".
    answer("ok " + what + " clients=" + std::to_string(handles.size()) + results);
}

Standin::Outcome Standin::wait(const Command &command, EventPump &pump)
{
    const bool forClients = command.waitFor == WaitFor::Clients;
    const std::string what = std::string("wait ") + (forClients ? "clients " : "writes ") +
                             std::to_string(command.count);
    // Gone clients are forgotten before counting, so a wait for fewer clients can finish as dead
    // windows drop out.
    auto current = [&]() -> uint64_t {
        if (forClients) {
            forgetGoneClients();
            return clients_.size();
        }
        return table_.writes();
    };
    // Exactly N clients (so that waiting for 0 works); at least N writes.
    auto done = [&] {
        const uint64_t now = current();
        // For example, "wait clients 0" is done once every client has unregistered or vanished,
        // while "wait writes 5" is also done at 7 writes.
        return forClients ? now == command.count : now >= command.count;
    };
    switch (pump.runUntil(done, command.ms)) {
    case EventPump::Result::Done:
        answer("ok " + what);
        return Outcome::Continue;
    case EventPump::Result::TimedOut:
        answer("error: " + what + ": timed out after " + std::to_string(command.ms) +
               " ms (now " + std::to_string(current()) + ")");
        return Outcome::Continue;
    case EventPump::Result::Stopped:
        break;
    }
    answer("error: " + what + ": interrupted");
    return Outcome::Stopped;
}

Standin::Outcome Standin::execute(const Command &c, EventPump &pump)
{
    switch (c.verb) {
    case Verb::Help: {
        const auto lines = helpLines();
        answerLines("ok help " + std::to_string(lines.size()), lines);
        break;
    }
    case Verb::Text:
        sendToClients(c, "text", [&](uint16_t h) { return sendText(h, IFD_TEXT_MESSAGE, 0, c.text); });
        break;
    case Verb::Notify: {
        std::string text = c.text;
        // Without a text, notify resends what the slot table holds for that slot, and with nothing
        // stored it sends nothing.
        if (!c.hasText) {
            const std::string *stored = table_.find(c.slot);
            if (stored == nullptr) {
                answer("error: notify: slot " + std::to_string(c.slot) +
                       " holds no text; give one");
                break;
            }
            text = *stored;
        }
        sendToClients(c, "notify " + std::to_string(c.slot),
                      [&](uint16_t h) { return sendText(h, IFD_SLOT_NOTIFY, c.slot, text); });
        break;
    }
    case Verb::State: {
        // The parser allows only 1 or 2, so any value other than 1 selects state 2.
        const UINT msg = c.state == 1 ? IFD_ENTER_STATE_1 : IFD_ENTER_STATE_2;
        sendToClients(c, "state " + std::to_string(c.state),
                      [&](uint16_t h) { return sendDirect(h, msg, 0); });
        break;
    }
    case Verb::AskClear:
        sendToClients(c, "ask-clear", [&](uint16_t h) { return sendDirect(h, IFD_ASK_FLAG_CLEAR, 0); });
        break;
    case Verb::AskSet:
        sendToClients(c, "ask-set", [&](uint16_t h) { return sendDirect(h, IFD_ASK_FLAG_SET, 0); });
        break;
    case Verb::SetWindow: {
        const uintptr_t value = c.hasWindow ? c.window : reinterpret_cast<uintptr_t>(window_);
        // 24 bytes hold "0x", 16 hex digits and a NUL.
        char text[24];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
        sendToClients(c, std::string("set-window ") + text, [&](uint16_t h) {
            return sendDirect(h, IFD_SET_DRIVER_WINDOW, static_cast<WPARAM>(value));
        });
        break;
    }
    case Verb::Closing:
        sendToClients(c, "closing", [&](uint16_t h) { return sendDirect(h, IFD_DRIVER_CLOSING, 0); });
        break;
    case Verb::Limit: {
        // The switch below covers every LimitName, so the maxSlots default only keeps the pointer
        // from ever being unset.
        int32_t *field = &settings_.maxSlots;
        switch (c.limit) {
        case LimitName::MaxDevices: field = &settings_.maxDevices; break;
        case LimitName::MaxSlots: field = &settings_.maxSlots; break;
        case LimitName::C052: field = &settings_.limitC052; break;
        case LimitName::C05B: field = &settings_.limitC05B; break;
        }
        *field = c.value;
        // The observer is told after the value is stored, so it reads the new setting.
        if (observer_)
            observer_->settingsChanged();
        answer(std::string("ok limit ") + limitWord(c.limit) + " " + std::to_string(c.value));
        break;
    }
    case Verb::Status:
        settings_.status = c.value;
        if (observer_)
            observer_->settingsChanged();
        answer("ok status " + std::to_string(c.value));
        break;
    case Verb::Limits:
        answer("ok limits " + limitsLine());
        break;
    case Verb::Announce:
        settings_.announce = c.on;
        if (observer_)
            observer_->settingsChanged();
        answer(std::string("ok announce ") + (c.on ? "on" : "off"));
        break;
    case Verb::Dump:
        answerLines("ok dump " + std::to_string(table_.size()), table_.dumpLines());
        break;
    case Verb::Clients: {
        // Gone clients are dropped first so the list, like stats, shows only live ones.
        forgetGoneClients();
        std::vector<std::string> lines;
        for (const Client &client : clients_.all())
            lines.push_back(ClientList::describe(client));
        answerLines("ok clients " + std::to_string(lines.size()), lines);
        break;
    }
    case Verb::Stats:
        forgetGoneClients();
        answer("ok stats writes=" + std::to_string(table_.writes()) + " slots=" +
               std::to_string(table_.size()) + " clients=" + std::to_string(clients_.size()));
        break;
    case Verb::Wait:
        return wait(c, pump);
    case Verb::Sleep:
        // A predicate that is never true makes the pump run for the full time while handling
        // messages, and only a stop ends it early.
        if (pump.runUntil([] { return false; }, c.ms) == EventPump::Result::Stopped) {
            answer("error: sleep " + std::to_string(c.ms) + ": interrupted");
            return Outcome::Stopped;
        }
        answer("ok sleep " + std::to_string(c.ms));
        break;
    case Verb::Echo:
        // An empty text gives just "ok echo"; text with control bytes is quoted so the answer
        // stays on one line.
        answer("ok echo" + (c.text.empty() ? std::string()
                                           : " " + (printable(c.text) ? c.text : quoteText(c.text))));
        break;
    case Verb::Quit:
        answer("ok quit");
        // Quit is reported back to the caller of execute or executeLine.
        return Outcome::Quit;
    }
    return Outcome::Continue;
}

} // namespace standin
