// Console commands: what a real driver would do, on request.
#include "standin/standin.h"

#include "kxInfodriverProtocol.h"
#include "standin/text_quote.h"

#include <cstdio>

namespace standin {

namespace {

// Returns false on any byte below 0x20 or on DEL (0x7f). Bytes from 0x80 up pass, so UTF-8 text is
// echoed as it is. Casting to unsigned char first matters: where char is signed, 0xC3 would read
// as negative, fall below 0x20 and be wrongly rejected.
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

// An empty line gives no answer at all. A parse error gets one "error: " answer and the loop keeps
// going. Only a parsed command reaches execute.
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

// The head goes out first, then each line in order. Callers put the count in the head, as in "ok
// clients 2" followed by two lines, so a reader knows how many lines belong to the answer.
void Standin::answerLines(const std::string &head, const std::vector<std::string> &lines)
{
    answer(head);
    for (const std::string &line : lines)
        answer(line);
}

// A setting changed: the view hears of it, the console gets its answer.
void Standin::settingsChangedAnswer(const std::string &line)
{
    // With no observer set, only the console answer goes out.
    if (observer_)
        observer_->settingsChanged();
    answer(line);
}

// Pairs are separated by spaces and always come in this order; announce is shown as on or off
// rather than a number.
std::string Standin::limitsLine() const
{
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
    // Each client adds " " plus its description, so the answer ends with the results in send
    // order.
    std::string results;
    const auto sendOne = [&](uint16_t handle) {
        const SendResult r = send(handle);
        settle(handle, r);
        results += " " + describe(handle, r);
    };
    // A single target counts as one client whether or not its send succeeds; otherwise the count
    // is however many clients forEachClient visited.
    size_t count = 1;
    if (command.target != 0)
        sendOne(command.target);
    else
        count = forEachClient(sendOne);
    answer("ok " + what + " clients=" + std::to_string(count) + results);
}

// Runs the pump until the condition holds or command.ms pass, answering exactly once. Only an
// interrupted pump returns Outcome::Stopped, which ends the console loop.
Standin::Outcome Standin::wait(const Command &command, EventPump &pump)
{
    const bool forClients = command.waitFor == WaitFor::Clients;
    const std::string what = std::string("wait ") + (forClients ? "clients " : "writes ") +
                             std::to_string(command.count);
    auto current = [&]() -> uint64_t {
        if (forClients) {
            // Closed windows are dropped before counting, so a client whose window went away lets
            // a wait for fewer clients finish.
            forgetGoneClients();
            return clients_.size();
        }
        return table_.writes();
    };
    // Exactly N clients (so that waiting for 0 works); at least N writes.
    auto done = [&] {
        const uint64_t now = current();
        return forClients ? now == command.count : now >= command.count;
    };
    switch (pump.runUntil(done, command.ms)) {
    case EventPump::Result::Done:
        answer("ok " + what);
        return Outcome::Continue;
    case EventPump::Result::TimedOut:
        // The value is read again after the timeout, so the answer shows where the count stood
        // when the wait gave up.
        answer("error: " + what + ": timed out after " + std::to_string(command.ms) + " ms (now " +
               std::to_string(current()) + ")");
        return Outcome::Continue;
    case EventPump::Result::Stopped:
        break;
    }
    answer("error: " + what + ": interrupted");
    return Outcome::Stopped;
}

// What each verb does. Every handler answers on the console exactly once.
struct Standin::ConsoleVerbs {
    using Run = Outcome (*)(Standin &self, const Command &c, EventPump &pump);
    // Pairs a verb with its static handler; execute looks handlers up by verb in table.
    struct Entry {
        Verb verb;
        Run run;
    };
    static const Entry table[];

    static Outcome help(Standin &self, const Command &, EventPump &)
    {
        const auto lines = helpLines();
        self.answerLines("ok help " + std::to_string(lines.size()), lines);
        return Outcome::Continue;
    }

    static Outcome text(Standin &self, const Command &c, EventPump &)
    {
        // Every recipient gets the same text with wParam 0.
        self.sendToClients(c, "text", [&](uint16_t h) {
            return self.sendText(h, IFD_TEXT_MESSAGE, 0, c.text);
        });
        return Outcome::Continue;
    }

    // Without a text, the one the slot holds.
    static Outcome notify(Standin &self, const Command &c, EventPump &)
    {
        std::string text = c.text;
        if (!c.hasText) {
            // A null result means the slot was never written.
            const std::string *stored = self.table_.find(c.slot);
            if (stored == nullptr) {
                self.answer("error: notify: slot " + std::to_string(c.slot) +
                            " holds no text; give one");
                return Outcome::Continue;
            }
            text = *stored;
        }
        self.sendToClients(c, "notify " + std::to_string(c.slot), [&](uint16_t h) {
            return self.sendText(h, IFD_SLOT_NOTIFY, c.slot, text);
        });
        return Outcome::Continue;
    }

    static Outcome state(Standin &self, const Command &c, EventPump &)
    {
        // A state of 1 selects IFD_ENTER_STATE_1; any other value selects IFD_ENTER_STATE_2.
        const UINT msg = c.state == 1 ? IFD_ENTER_STATE_1 : IFD_ENTER_STATE_2;
        self.sendToClients(c, "state " + std::to_string(c.state),
                           [&](uint16_t h) { return self.sendDirect(h, msg, 0); });
        return Outcome::Continue;
    }

    // The verbs that send one message without parameters, named by the verb.
    template <UINT msg> static Outcome plain(Standin &self, const Command &c, EventPump &)
    {
        // The answer is named after the verb, so one template serves AskClear, AskSet and Closing,
        // each instantiated with its own message in table.
        self.sendToClients(c, verbWord(c.verb),
                           [&](uint16_t h) { return self.sendDirect(h, msg, 0); });
        return Outcome::Continue;
    }

    // Without a handle, our own window.
    static Outcome setWindow(Standin &self, const Command &c, EventPump &)
    {
        // Without a window value, the handle of this driver window is sent as an integer. The
        // 24-byte buffer holds "0x", up to 16 hex digits and the terminator, for example "0x1a2b".
        const uintptr_t value = c.hasWindow ? c.window : reinterpret_cast<uintptr_t>(self.window_);
        char text[24];
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
        self.sendToClients(c, std::string("set-window ") + text, [&](uint16_t h) {
            return self.sendDirect(h, IFD_SET_DRIVER_WINDOW, static_cast<WPARAM>(value));
        });
        return Outcome::Continue;
    }

    static Outcome limit(Standin &self, const Command &c, EventPump &)
    {
        DriverSettings &s = self.settings_;
        // The pointer starts on maxSlots, so it is never null even if c.limit holds a value no
        // case names.
        int32_t *field = &s.maxSlots;
        switch (c.limit) {
        case LimitName::MaxDevices:
            field = &s.maxDevices;
            break;
        case LimitName::MaxSlots:
            field = &s.maxSlots;
            break;
        case LimitName::C052:
            field = &s.limitC052;
            break;
        case LimitName::C05B:
            field = &s.limitC05B;
            break;
        }
        *field = c.value;
        // The answer repeats the stored value, so a reader can confirm what the view was told.
        self.settingsChangedAnswer(std::string("ok limit ") + limitWord(c.limit) + " " +
                                   std::to_string(c.value));
        return Outcome::Continue;
    }

    static Outcome status(Standin &self, const Command &c, EventPump &)
    {
        self.settings_.status = c.value;
        self.settingsChangedAnswer("ok status " + std::to_string(c.value));
        return Outcome::Continue;
    }

    static Outcome limits(Standin &self, const Command &, EventPump &)
    {
        self.answer("ok limits " + self.limitsLine());
        return Outcome::Continue;
    }

    static Outcome announce(Standin &self, const Command &c, EventPump &)
    {
        self.settings_.announce = c.on;
        self.settingsChangedAnswer(std::string("ok announce ") + (c.on ? "on" : "off"));
        return Outcome::Continue;
    }

    static Outcome dump(Standin &self, const Command &, EventPump &)
    {
        // The head carries the table size, and dumpLines supplies the lines that follow it.
        self.answerLines("ok dump " + std::to_string(self.table_.size()), self.table_.dumpLines());
        return Outcome::Continue;
    }

    static Outcome clients(Standin &self, const Command &, EventPump &)
    {
        // Gone clients are forgotten first, so the count in the head matches the listed clients.
        self.forgetGoneClients();
        std::vector<std::string> lines;
        for (const Client &client : self.clients_.all())
            lines.push_back(ClientList::describe(client));
        self.answerLines("ok clients " + std::to_string(lines.size()), lines);
        return Outcome::Continue;
    }

    static Outcome stats(Standin &self, const Command &, EventPump &)
    {
        // Gone clients are forgotten first, so clients= counts only live windows.
        self.forgetGoneClients();
        self.answer("ok stats writes=" + std::to_string(self.table_.writes()) +
                    " slots=" + std::to_string(self.table_.size()) +
                    " clients=" + std::to_string(self.clients_.size()));
        return Outcome::Continue;
    }

    static Outcome wait(Standin &self, const Command &c, EventPump &pump)
    {
        return self.wait(c, pump);
    }

    static Outcome sleep(Standin &self, const Command &c, EventPump &pump)
    {
        // The condition is never true, so the pump runs the full c.ms while still dispatching
        // messages. A timeout is the normal end; only Stopped makes a difference.
        if (pump.runUntil([] { return false; }, c.ms) == EventPump::Result::Stopped) {
            self.answer("error: sleep " + std::to_string(c.ms) + ": interrupted");
            return Outcome::Stopped;
        }
        self.answer("ok sleep " + std::to_string(c.ms));
        return Outcome::Continue;
    }

    // A text with control characters comes back quoted.
    static Outcome echo(Standin &self, const Command &c, EventPump &)
    {
        // An empty text answers "ok echo" with no trailing space.
        if (c.text.empty())
            self.answer("ok echo");
        else
            self.answer("ok echo " + (printable(c.text) ? c.text : quoteText(c.text)));
        return Outcome::Continue;
    }

    static Outcome quit(Standin &self, const Command &, EventPump &)
    {
        self.answer("ok quit");
        // Quit, unlike Stopped, reports an ordinary end that the console asked for.
        return Outcome::Quit;
    }
};

// Holds one entry per handled verb. execute scans it in order and takes the first match, so a verb
// listed twice would only ever reach its first handler.
const Standin::ConsoleVerbs::Entry Standin::ConsoleVerbs::table[] = {
    {Verb::Help, help},
    {Verb::Text, text},
    {Verb::Notify, notify},
    {Verb::State, state},
    {Verb::AskClear, plain<IFD_ASK_FLAG_CLEAR>},
    {Verb::AskSet, plain<IFD_ASK_FLAG_SET>},
    {Verb::SetWindow, setWindow},
    {Verb::Closing, plain<IFD_DRIVER_CLOSING>},
    {Verb::Limit, limit},
    {Verb::Status, status},
    {Verb::Limits, limits},
    {Verb::Announce, announce},
    {Verb::Dump, dump},
    {Verb::Clients, clients},
    {Verb::Stats, stats},
    {Verb::Wait, wait},
    {Verb::Sleep, sleep},
    {Verb::Echo, echo},
    {Verb::Quit, quit},
};

Standin::Outcome Standin::execute(const Command &c, EventPump &pump)
{
    for (const ConsoleVerbs::Entry &entry : ConsoleVerbs::table) {
        if (entry.verb == c.verb)
            return entry.run(*this, c, pump);
    }
    // Only a Command made up in code, never a parsed line, gets here.
    answer(std::string("error: ") + verbWord(c.verb) + ": not a command of this driver");
    // Continue, because an unknown verb is answered as an error without ending the console.
    return Outcome::Continue;
}

} // namespace standin
