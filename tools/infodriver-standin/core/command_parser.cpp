/*
 * Turns one console line into a Command, or into an error message naming the verb. parseCommand
 * strips line endings and rejects over-long lines before a Parser runs. Parser::run reads an
 * optional "to HANDLE" prefix, looks the verb up in the verbs table, and hands off to arguments,
 * which reads each verb's arguments through a Cursor that uses up the line word by word. The first
 * failure records its message through fail, and parsing stops there. verbWord, limitWord and
 * sendsToClients answer questions about the same tables for the console code.
 */
#include "standin/command.h"

#include "standin/text_quote.h"

#include <cstdlib>
#include <limits>

namespace standin {

namespace {

struct VerbInfo {
    const char *word;
    Verb verb;
};

// Verbs are matched exactly and case-sensitively; verbWord uses the same table in reverse.
const VerbInfo verbs[] = {
    {"help", Verb::Help},
    {"text", Verb::Text},
    {"notify", Verb::Notify},
    {"state", Verb::State},
    {"ask-clear", Verb::AskClear},
    {"ask-set", Verb::AskSet},
    {"set-window", Verb::SetWindow},
    {"closing", Verb::Closing},
    {"limit", Verb::Limit},
    {"status", Verb::Status},
    {"limits", Verb::Limits},
    {"announce", Verb::Announce},
    {"dump", Verb::Dump},
    {"clients", Verb::Clients},
    {"stats", Verb::Stats},
    {"wait", Verb::Wait},
    {"sleep", Verb::Sleep},
    {"echo", Verb::Echo},
    {"quit", Verb::Quit},
};

const struct {
    const char *word;
    LimitName limit;
} limitNames[] = {
    {"max-devices", LimitName::MaxDevices},
    {"max-slots", LimitName::MaxSlots},
    {"c052", LimitName::C052},
    {"c05b", LimitName::C05B},
};

// Only space and tab separate words; any other byte, including control bytes, is part of a word.
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Walks a line word by word; the rest of the line stays available for texts.
class Cursor {
public:
    // Holds a view into the caller's line, so that line must outlive the Cursor.
    explicit Cursor(std::string_view s) : s_(s) {}

    void skipBlanks()
    {
        while (!s_.empty() && isBlank(s_.front()))
            s_.remove_prefix(1);
    }
    // Trailing blanks therefore never count as an unexpected extra argument.
    bool atEnd()
    {
        skipBlanks();
        return s_.empty();
    }
    // Returns an empty view at the end of the line; for "  state 2", the first call gives "state"
    // and the second gives "2".
    std::string_view word()
    {
        skipBlanks();
        size_t n = 0;
        while (n < s_.size() && !isBlank(s_[n]))
            ++n;
        std::string_view w = s_.substr(0, n);
        s_.remove_prefix(n);
        return w;
    }
    // Leading blanks are dropped but trailing ones are kept, so an unquoted text keeps its
    // trailing spaces.
    std::string_view rest()
    {
        skipBlanks();
        return s_;
    }
    // n must not exceed what is left, as remove_prefix requires.
    void advance(size_t n) { s_.remove_prefix(n); }

private:
    std::string_view s_;
};

// Decimal, or hexadecimal after "0x", with an optional sign; the whole word
// must be the number and it must lie in [lo, hi].
bool parseInteger(std::string_view w, int64_t lo, int64_t hi, int64_t &out)
{
    bool negative = false;
    // The sign comes before the "0x", so "-0x10" gives -16.
    if (!w.empty() && (w[0] == '-' || w[0] == '+')) {
        negative = w[0] == '-';
        w.remove_prefix(1);
    }
    int base = 10;
    // Requiring more than two characters means a bare "0x" stays decimal and then fails on the
    // 'x'.
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
        base = 16;
        w.remove_prefix(2);
    }
    if (w.empty())
        return false;
    uint64_t v = 0;
    for (char c : w) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * base + d;
        // Stopping at 2^40 keeps v * base from ever overflowing uint64 and keeps the cast to int64
        // exact.
        if (v > (uint64_t(1) << 40)) // far beyond every range used here
            return false;
    }
    const int64_t value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    // The range is checked after the sign is applied, so "-0" is accepted as 0.
    if (value < lo || value > hi)
        return false;
    out = value;
    return true;
}

class Parser {
public:
    explicit Parser(std::string_view line) : c_(line) {}

    ParseResult run();

private:
    // Returns false so callers can write "return fail(...)"; the last call's message wins.
    bool fail(std::string message)
    {
        result_.status = ParseResult::Status::Error;
        result_.error = std::move(message);
        return false;
    }
    bool number(const char *what, int64_t lo, int64_t hi, int64_t &out);
    bool optionalNumber(const char *what, int64_t lo, int64_t hi, int64_t &out, bool &given);
    bool text(bool required, std::string &out, bool &given);
    bool finish();
    bool arguments();
    bool limitArguments();
    bool waitArguments();

    Cursor c_;
    ParseResult result_;
    // This prefixes every error message: it holds "to" while the handle is read, and the verb
    // afterwards.
    std::string verbWord_;
};

bool Parser::number(const char *what, int64_t lo, int64_t hi, int64_t &out)
{
    const std::string_view w = c_.word();
    // A missing word and a bad word get different messages; "state 3", for example, fails with
    // "state: bad state "3" (allowed 1 to 2)".
    if (w.empty())
        return fail(verbWord_ + ": expected " + what);
    if (!parseInteger(w, lo, hi, out))
        return fail(verbWord_ + ": bad " + what + " \"" + std::string(w) + "\" (allowed " +
                    std::to_string(lo) + " to " + std::to_string(hi) + ")");
    return true;
}

bool Parser::optionalNumber(const char *what, int64_t lo, int64_t hi, int64_t &out, bool &given)
{
    // When nothing follows, out is left untouched, so a default the caller stored beforehand
    // survives.
    given = !c_.atEnd();
    return !given || number(what, lo, hi, out);
}

// A text is either a quoted form (escapes allowed, see text_quote.h) or the
// rest of the line as it stands.
bool Parser::text(bool required, std::string &out, bool &given)
{
    std::string_view rest = c_.rest();
    given = !rest.empty();
    if (!given) {
        out.clear();
        return !required || fail(verbWord_ + ": expected a text");
    }
    // A text that starts with a quote must end the line; a text without one takes the rest of the
    // line verbatim.
    if (rest[0] == '"') {
        size_t used = 0;
        std::string error;
        if (!unquoteText(rest, out, used, error))
            return fail(verbWord_ + ": " + error);
        c_.advance(used);
        if (!c_.atEnd())
            return fail(verbWord_ + ": unexpected \"" + std::string(c_.rest()) +
                        "\" after the quoted text");
    } else {
        out.assign(rest);
        c_.advance(rest.size());
    }
    // This check runs on the decoded text, so it also catches NUL written as an escape.
    if (out.find('\0') != std::string::npos)
        return fail(verbWord_ + ": a text cannot hold a NUL byte");
    // The limit applies to the decoded bytes, not to the quoted form.
    if (out.size() > maxCommandText)
        return fail(verbWord_ + ": text too long (" + std::to_string(out.size()) +
                    " bytes, at most " + std::to_string(maxCommandText) + ")");
    return true;
}

bool Parser::finish()
{
    if (c_.atEnd())
        return true;
    return fail(verbWord_ + ": unexpected \"" + std::string(c_.rest()) + "\"");
}

bool Parser::limitArguments()
{
    Command &cmd = result_.command;
    const std::string_view name = c_.word();
    bool known = false;
    // The names are unique, so not breaking out of the loop changes nothing.
    for (const auto &l : limitNames) {
        if (name == l.word) {
            cmd.limit = l.limit;
            known = true;
        }
    }
    if (!known)
        return fail("limit: expected max-devices, max-slots, c052 or c05b" +
                    (name.empty() ? std::string() : ", got \"" + std::string(name) + "\""));
    int64_t v = 0;
    // Any 32-bit pattern: negative answers are part of what a client must survive.
    if (!number("value", std::numeric_limits<int32_t>::min(), std::numeric_limits<uint32_t>::max(), v))
        return false;
    // Values are taken modulo 2^32, so 0xFFFFFFFF, 4294967295 and -1 all store -1.
    cmd.value = static_cast<int32_t>(static_cast<uint32_t>(v));
    return finish();
}

bool Parser::waitArguments()
{
    Command &cmd = result_.command;
    const std::string_view what = c_.word();
    if (what == "clients")
        cmd.waitFor = WaitFor::Clients;
    else if (what == "writes")
        cmd.waitFor = WaitFor::Writes;
    else
        return fail("wait: expected clients or writes" +
                    (what.empty() ? std::string() : ", got \"" + std::string(what) + "\""));
    int64_t v = 0;
    // A count of 0 is allowed, which makes "wait clients 0" possible.
    if (!number("count", 0, std::numeric_limits<uint32_t>::max(), v))
        return false;
    cmd.count = static_cast<uint32_t>(v);
    bool given = false;
    // Preset so that a wait without a timeout uses the default.
    int64_t ms = defaultWaitMs;
    if (!optionalNumber("timeout in ms", 0, maxWaitMs, ms, given))
        return false;
    cmd.ms = static_cast<uint32_t>(ms);
    return finish();
}

bool Parser::arguments()
{
    Command &cmd = result_.command;
    int64_t v = 0;
    bool given = false;
    switch (cmd.verb) {
    case Verb::Help:
    case Verb::AskClear:
    case Verb::AskSet:
    case Verb::Closing:
    case Verb::Limits:
    case Verb::Dump:
    case Verb::Clients:
    case Verb::Stats:
    case Verb::Quit:
        // These verbs take no arguments, so anything after the verb is an error.
        return finish();
    case Verb::Text:
        return text(true, cmd.text, cmd.hasText);
    case Verb::Echo:
        return text(false, cmd.text, cmd.hasText);
    case Verb::Notify:
        // Only 16 bits of wParam travel through the bridge.
        if (!number("slot index", 0, 0xFFFF, v))
            return false;
        cmd.slot = static_cast<uint16_t>(v);
        // The text is optional, and hasText tells execute whether to use the slot's stored text.
        return text(false, cmd.text, cmd.hasText);
    case Verb::State:
        if (!number("state", 1, 2, v))
            return false;
        cmd.state = static_cast<int>(v);
        return finish();
    case Verb::SetWindow:
        if (!optionalNumber("window handle", 0, std::numeric_limits<uint32_t>::max(), v, given))
            return false;
        cmd.hasWindow = given;
        // When no handle is given, v is still 0 and hasWindow is false, so execute uses its own
        // window.
        cmd.window = static_cast<uint32_t>(v);
        return finish();
    case Verb::Limit:
        return limitArguments();
    case Verb::Status:
        if (!number("value", std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<uint32_t>::max(), v))
            return false;
        cmd.value = static_cast<int32_t>(static_cast<uint32_t>(v));
        return finish();
    case Verb::Announce: {
        const std::string_view w = c_.word();
        // Only lowercase "on" and "off" are accepted.
        if (w != "on" && w != "off")
            return fail("announce: expected on or off");
        cmd.on = w == "on";
        return finish();
    }
    case Verb::Wait:
        return waitArguments();
    case Verb::Sleep:
        if (!number("time in ms", 0, maxWaitMs, v))
            return false;
        cmd.ms = static_cast<uint32_t>(v);
        return finish();
    }
    // Reached only for a verb value outside every case above.
    return fail("internal: verb without a parser");
}

ParseResult Parser::run()
{
    std::string_view first = c_.word();
    // Blank lines and lines whose first word starts with '#' return the result untouched, with no
    // command and no error.
    if (first.empty() || first[0] == '#')
        return result_;

    Command &cmd = result_.command;
    if (first == "to") {
        int64_t handle = 0;
        verbWord_ = "to";
        // 0 would mean "everyone", 0xFFFF is the broadcast handle: neither is one window.
        if (!number("16-bit window handle", 1, 0xFFFE, handle))
            return result_;
        cmd.target = static_cast<uint16_t>(handle);
        first = c_.word();
        if (first.empty()) {
            fail("to: expected a command after the handle");
            return result_;
        }
    }

    bool known = false;
    // A second "to" is not special here, so "to 5 to 6 text" fails as an unknown command "to".
    for (const auto &v : verbs) {
        if (first == v.word) {
            cmd.verb = v.verb;
            known = true;
        }
    }
    if (!known) {
        fail("unknown command \"" + std::string(first) + "\" (try help)");
        return result_;
    }
    verbWord_ = std::string(first);
    // For example, "to 0x10 dump" is rejected, because dump never sends anything.
    if (cmd.target != 0 && !sendsToClients(cmd.verb)) {
        fail(verbWord_ + ": does not send to clients, so it takes no \"to\"");
        return result_;
    }
    // The status becomes Ok only when every argument parsed and nothing was left over.
    if (arguments())
        result_.status = ParseResult::Status::Ok;
    return result_;
}

} // namespace

ParseResult parseCommand(std::string_view line)
{
    // Any run of trailing CR and LF is stripped, so both LF and CRLF endings are accepted.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    // The length is checked after stripping and before any parsing.
    if (line.size() > maxLineLength) {
        ParseResult r;
        r.status = ParseResult::Status::Error;
        r.error = "line too long (" + std::to_string(line.size()) + " bytes, at most " +
                  std::to_string(maxLineLength) + ")";
        return r;
    }
    return Parser(line).run();
}

const char *verbWord(Verb verb)
{
    for (const auto &v : verbs) {
        if (v.verb == verb)
            return v.word;
    }
    // "?" is returned for any value that is not in the table.
    return "?";
}

const char *limitWord(LimitName limit)
{
    for (const auto &l : limitNames) {
        if (l.limit == limit)
            return l.word;
    }
    return "?";
}

// These are exactly the verbs that execute routes through sendToClients, the only ones a "to"
// prefix makes sense for.
bool sendsToClients(Verb verb)
{
    switch (verb) {
    case Verb::Text:
    case Verb::Notify:
    case Verb::State:
    case Verb::AskClear:
    case Verb::AskSet:
    case Verb::SetWindow:
    case Verb::Closing:
        return true;
    default:
        return false;
    }
}

std::vector<std::string> helpLines()
{
    // These lines are plain text, not built from the tables above, so they must be kept in step
    // with them by hand.
    return {
        "commands (one per line; '#' starts a comment line):",
        "  text TEXT                send a text message to the clients",
        "  notify SLOT [TEXT]       send a slot notification (the stored text when none given)",
        "  state 1|2                enter state 1 or 2",
        "  ask-clear                ask the flag question IFD_ASK_FLAG_CLEAR",
        "  ask-set                  ask the flag question IFD_ASK_FLAG_SET",
        "  set-window [HANDLE]      send a driver window (default: this one)",
        "  closing                  send the closing notice",
        "  to HANDLE <command>      send one of the above to one window only",
        "  limit NAME VALUE         set max-devices, max-slots, c052 or c05b",
        "  status VALUE             set the status answer",
        "  limits                   show limits, status and announce",
        "  announce on|off          answer registrations with the driver window",
        "  dump                     print the slot table",
        "  clients                  list the registered clients",
        "  stats                    count writes stored, slots held and clients",
        "  wait clients N [MS]      wait until exactly N clients are registered",
        "  wait writes N [MS]       wait until N slot writes were stored",
        "  sleep MS                 handle messages for MS milliseconds",
        "  echo [TEXT]              print TEXT",
        "  help                     show this list",
        "  quit                     send the closing notice and exit",
        "TEXT: the rest of the line, or \"quoted\" with \\\" \\\\ \\n \\r \\t \\xHH",
    };
}

} // namespace standin
