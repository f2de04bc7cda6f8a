/*
 * Reads the arguments into Options, taking both "--name value" and "--name=value". The first bad
 * argument ends parsing with one error line. A repeated option overwrites the earlier value, and
 * --help sets the Help action without stopping the loop.
 */
#include "standin/options.h"

#include <limits>

namespace standin {

namespace {

// Only plain decimal digits are accepted, with no sign or spaces. Ten digits at most cannot
// overflow the 64-bit sum, so "4294967296" is refused by the range check rather than wrapping.
bool parseDevice(const std::string &text, uint32_t &device)
{
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
    }
    // infoHwnd takes the device as an int; 0 means "no device".
    if (v < 1 || v > uint64_t(std::numeric_limits<int32_t>::max()))
        return false;
    device = static_cast<uint32_t>(v);
    return true;
}

// Longest bound on a send to a client: an hour, as for the console's waits.
constexpr uint32_t maxClientTimeoutMs = 3600000;

// Seven digits keep v at most 9999999, well inside 32 bits. "3600001" is parsed and then refused
// by the bound, and "0" is refused as well.
bool parseMs(const std::string &text, uint32_t &ms)
{
    if (text.empty() || text.size() > 7)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint32_t(c - '0');
    }
    if (v < 1 || v > maxClientTimeoutMs)
        return false;
    ms = v;
    return true;
}

OptionsResult error(std::string why)
{
    OptionsResult r;
    r.action = OptionsResult::Action::Error;
    r.error = std::move(why);
    return r;
}

} // namespace

OptionsResult parseOptions(const std::vector<std::string> &args)
{
    OptionsResult r;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        const auto eq = name.find('=');
        // Only names starting with "--" are split at '='. "-h=x" stays whole and ends as an
        // unknown argument, while "--device=" yields an empty value that parseDevice refuses.
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }
        const bool takesValue = name == "--device" || name == "--script" || name == "--log" ||
                                name == "--client-timeout";
        // A value-taking option without '=' takes the next argument whatever it looks like. "--log
        // --no-stdin" therefore logs to a file named "--no-stdin".
        if (takesValue && !hasValue) {
            if (i + 1 >= args.size())
                return error("option " + name + " needs a value");
            value = args[++i];
        } else if (!takesValue && hasValue) {
            return error("option " + name + " takes no value");
        }

        // Help does not end the loop, so "--help --bogus" still returns Error.
        if (name == "--help" || name == "-h") {
            r.action = OptionsResult::Action::Help;
        } else if (name == "--device") {
            if (!parseDevice(value, r.options.device))
                return error("bad device number \"" + value + "\" (allowed 1 to 2147483647)");
        } else if (name == "--script") {
            if (value.empty())
                return error("option --script needs a file name");
            r.options.scriptPath = value;
        } else if (name == "--log") {
            if (value.empty())
                return error("option --log needs a file name");
            r.options.logPath = value;
        } else if (name == "--client-timeout") {
            if (!parseMs(value, r.options.clientTimeoutMs))
                return error("bad client timeout \"" + value + "\" (allowed 1 to " +
                             std::to_string(maxClientTimeoutMs) + " ms)");
        } else if (name == "--no-stdin") {
            r.options.readStdin = false;
        } else {
            // Quotes the argument whole, including any "=value" part.
            return error("unknown argument \"" + args[i] + "\"");
        }
    }
    // An empty list returns Run with the defaults: device 1, standard input read, and a 5000 ms
    // client bound.
    return r;
}

std::string usageText(const std::string &program)
{
    return "usage: " + program +
           " [--device N] [--script FILE] [--log FILE] [--no-stdin]\n"
           "Plays the infodriver of one device for clients on this station.\n"
           "\n"
           "  --device N     the device to serve, 1 to 2147483647 (default 1)\n"
           "  --script FILE  run the commands of FILE first, then read standard input\n"
           "  --log FILE     append the log of received messages to FILE (default: standard error)\n"
           "  --no-stdin     do not read commands from standard input; run until quit or a signal\n"
           "  --client-timeout MS\n"
           "                 give up a send to a client after MS ms (default 5000) and forget\n"
           "                 the client; one found hung is given up sooner\n"
           "  -h, --help     show this text\n"
           "\n"
           "Commands are answered on standard output with \"ok ...\" or \"error: ...\";\n"
           "type help for the list. End of input, quit, SIGINT and SIGTERM send the\n"
           "closing notice to the clients, print the slot table and exit.\n"
           "\n"
           "Exit codes: 0 normal end, 1 cannot start (window, log or script file),\n"
           "2 bad command line, 3 the device already has a driver window.\n";
}

} // namespace standin
