/*
 * Parses the command line into Options through a table of flags, each carrying a setter that
 * checks and stores its value. ParseOptions takes the first non-flag argument as the command and
 * every later one as an operand. After "--", every argument is an operand. A flag is a long name
 * with "=value" or a following argument, or a one-letter short form. Each flag used is checked
 * against the command's bit mask only after all arguments are read. Errors name the flag and,
 * except for --password, the rejected value.
 */
#include "host/cli/options.h"

#include <array>
#include <cstdlib>
#include <functional>
#include <vector>

#include "host/engine/tag_kind.h"

namespace kelomr {

namespace {

// One bit per command; the combined values name groups of commands a flag may apply to.
enum CommandMask : unsigned {
    INFO = 1u << 0,
    READ = 1u << 1,
    WRITE = 1u << 2,
    POLL = 1u << 3,
    DEMO = 1u << 4,
    MQTT = 1u << 5,
    SPARKPLUG = 1u << 6,
    CHECK = 1u << 10,
    ANY = INFO | READ | WRITE | POLL | DEMO | MQTT | SPARKPLUG | CHECK,
    TRANSFERS = READ | WRITE | POLL | DEMO | MQTT | SPARKPLUG | CHECK,
    // The commands that poll for a broker.
    BROKER = MQTT | SPARKPLUG,
};

struct CommandName {
    const char *name;
    Command command;
    unsigned mask;
};

// Looked up by linear search on the exact name; help's mask is ANY, so any flag passes alongside
// it.
constexpr std::array<CommandName, 9> COMMANDS = {{
    {"help", Command::HELP, ANY},
    {"info", Command::INFO, INFO},
    {"read", Command::READ, READ},
    {"write", Command::WRITE, WRITE},
    {"poll", Command::POLL, POLL},
    {"demo", Command::DEMO, DEMO},
    {"mqtt", Command::MQTT, MQTT},
    {"sparkplug", Command::SPARKPLUG, SPARKPLUG},
    {"check", Command::CHECK, CHECK},
}};

using Setter = std::function<bool(Options &, const std::string &value, std::string *why)>;

// A shortName of 0 means the flag has no one-letter form; commands is a CommandMask union.
struct Flag {
    const char *name;
    char shortName;
    bool takesValue;
    unsigned commands;
    Setter set;
};

// Bounds are inclusive. The text must be all digits after any sign, so "12x" and the empty string
// are refused. An overflowing value comes back from strtol as LONG_MAX, which exceeds every high
// bound used here and is refused.
bool ParseNumber(const std::string &text, long low, long high, int *out, std::string *why) {
    char *end = nullptr;
    long number = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || number < low || number > high) {
        *why = "needs a whole number from " + std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    *out = static_cast<int>(number);
    return true;
}

// The pointer to member lets one setter serve any int field of Options.
Setter Number(long low, long high, int Options::*field) {
    return
        [=](Options &o, const std::string &v, std::string *why) { return ParseNumber(v, low, high, &(o.*field), why); };
}

// The optional is set only when the number passes, so an unset option stays empty and its default
// can be chosen later.
Setter OptionalNumber(long low, long high, std::optional<int> Options::*field) {
    return [=](Options &o, const std::string &v, std::string *why) {
        int number = 0;
        if (!ParseNumber(v, low, high, &number, why)) {
            return false;
        }
        o.*field = number;
        return true;
    };
}

Setter Switch(bool Options::*field) {
    // Returns the result of the assignment, which is always true; switches never fail.
    return [=](Options &o, const std::string &, std::string *) { return o.*field = true; };
}

Setter Text(std::string Options::*field) {
    return [=](Options &o, const std::string &v, std::string *why) {
        if (v.empty()) {
            *why = "needs a value";
            return false;
        }
        o.*field = v;
        return true;
    };
}

// Repeatable: each --writable adds one pattern.
bool AddWritable(Options &o, const std::string &v, std::string *why) {
    if (v.empty()) {
        *why = "needs a pattern such as 01DM002*";
        return false;
    }
    o.writable.push_back(v);
    return true;
}

// Anyone on the machine can read a command line (ps, /proc); a password is
// read from a file instead.
bool RefusePassword(Options &, const std::string &, std::string *why) {
    *why = "is not taken: anyone on this machine can read a command line; write the password into a file only you "
           "may read and give --password-file FILE";
    return false;
}

// Names must match exactly, in lower case.
bool SetFormat(Options &o, const std::string &v, std::string *why) {
    static const std::array<std::pair<const char *, Format>, 4> formats = {
        {{"table", Format::TABLE}, {"csv", Format::CSV}, {"json", Format::JSON}, {"influx", Format::INFLUX}}};
    for (const auto &[name, format] : formats) {
        if (v == name) {
            o.format = format;
            return true;
        }
    }
    *why = "is table, csv, json or influx";
    return false;
}

// valueType is overwritten even when parsing fails, and is then empty.
bool SetType(Options &o, const std::string &v, std::string *why) {
    o.valueType = ParseValueTypeName(v);
    if (!o.valueType) {
        *why = "is float, long, bit, text, word or a type number";
        return false;
    }
    return true;
}

// A vector, so that a new option is one line here.
const std::vector<Flag> &Flags() {
    // The first entry with a matching short name wins. --password stays in the table so that its
    // refusal can explain itself.
    static const std::vector<Flag> flags = {
        {"help", 'h', false, ANY, Switch(&Options::help)},
        {"version", 0, false, ANY, Switch(&Options::version)},
        {"driver", 0, true, ANY, Text(&Options::driver)},
        {"verbose", 'v', false, ANY, Switch(&Options::verbose)},
        {"quiet", 'q', false, ANY, Switch(&Options::quiet)},
        {"instance", 0, true, TRANSFERS, Number(0, 999, &Options::instance)},
        {"dir", 0, true, READ | WRITE | POLL | BROKER | CHECK, Text(&Options::dir)},
        {"timeout", 0, true, TRANSFERS, Number(0, 100000, &Options::timeout)},
        {"count", 0, true, READ | POLL | BROKER, OptionalNumber(1, 1000000, &Options::count)},
        {"type", 0, true, READ | WRITE | POLL | MQTT, SetType},
        {"file", 0, true, POLL | MQTT, Text(&Options::file)},
        {"tags", 0, true, READ | WRITE | POLL | BROKER | CHECK, Text(&Options::tagsFile)},
        {"stats", 0, true, POLL, Text(&Options::statsFile)},
        {"interval", 0, true, POLL | DEMO | BROKER, OptionalNumber(0, 3600000, &Options::intervalMs)},
        {"format", 0, true, READ | POLL | DEMO | CHECK, SetFormat},
        {"seconds", 0, true, DEMO, Number(0, 31536000, &Options::seconds)},
        {"tcp", 0, false, DEMO, Switch(&Options::tcp)},
        {"raw", 0, false, INFO, Switch(&Options::raw)},
        {"max-gap", 0, true, READ | POLL | BROKER, Number(0, 500, &Options::maxGap)},
        {"broker", 0, true, BROKER, Text(&Options::broker)},
        {"cafile", 0, true, BROKER, Text(&Options::cafile)},
        {"username", 0, true, BROKER, Text(&Options::username)},
        {"password-file", 0, true, BROKER, Text(&Options::passwordFile)},
        {"password", 0, true, BROKER, RefusePassword},
        {"prefix", 0, true, MQTT, Text(&Options::prefix)},
        {"republish", 0, true, MQTT, Number(1, 86400, &Options::republishSeconds)},
        {"writable", 0, true, BROKER, AddWritable},
        {"tag-by-tag", 0, false, READ | POLL | BROKER, Switch(&Options::tagByTag)},
        {"workers", 0, true, READ | POLL | DEMO | BROKER, Number(0, 999, &Options::workers)},
        {"group", 0, true, SPARKPLUG, Text(&Options::group)},
        {"node", 0, true, SPARKPLUG, Text(&Options::node)},
        {"primary-host", 0, true, SPARKPLUG, Text(&Options::primaryHost)},
        {"store-minutes", 0, true, SPARKPLUG, Number(0, 10080, &Options::storeMinutes)},
        {"state-file", 0, true, SPARKPLUG, Text(&Options::stateFile)},
    };
    return flags;
}

// "-v" must be exactly two characters. For long flags, "--timeout=500" yields name "timeout" and
// inline value "500". "--tcp=" counts as having an inline value, although it is empty.
const Flag *FindFlag(const std::string &argument, std::string *inlineValue, bool *hasInlineValue) {
    *hasInlineValue = false;
    std::string name;
    if (argument.size() == 2 && argument[0] == '-' && argument[1] != '-') {
        for (const Flag &flag : Flags()) {
            if (flag.shortName == argument[1]) {
                return &flag;
            }
        }
        return nullptr;
    }
    name = argument.substr(2);
    size_t equals = name.find('=');
    if (equals != std::string::npos) {
        *inlineValue = name.substr(equals + 1);
        *hasInlineValue = true;
        name.resize(equals);
    }
    for (const Flag &flag : Flags()) {
        if (name == flag.name) {
            return &flag;
        }
    }
    return nullptr;
}

// A negative number is an operand (a value to write), not a flag.
bool LooksLikeFlag(const std::string &argument) {
    if (argument.size() < 2 || argument[0] != '-') {
        return false;
    }
    return !(argument[1] >= '0' && argument[1] <= '9') && argument[1] != '.';
}

// Command::NONE has no entry and gets ANY, so flags given without a command are not refused here.
unsigned MaskOf(Command command) {
    for (const CommandName &entry : COMMANDS) {
        if (entry.command == command) {
            return entry.mask;
        }
    }
    return ANY;
}

} // namespace

std::optional<Command> CommandNamed(const std::string &name) {
    for (const CommandName &entry : COMMANDS) {
        if (name == entry.name) {
            return entry.command;
        }
    }
    return std::nullopt;
}

bool ParseOptions(const std::vector<std::string> &arguments, Options *options, std::string *error) {
    *options = Options{};
    std::vector<const Flag *> used;
    bool operandsOnly = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        // Only the first "--" switches modes; a second one is kept as an operand.
        if (!operandsOnly && argument == "--") {
            operandsOnly = true;
            continue;
        }
        if (operandsOnly || !LooksLikeFlag(argument)) {
            // The first operand must name a command; "kelomr 5" fails here.
            if (options->command == Command::NONE) {
                auto command = CommandNamed(argument);
                if (!command) {
                    *error = "unknown command '" + argument +
                             "' (info, read, write, poll, demo, check, mqtt, sparkplug, help)";
                    return false;
                }
                options->command = *command;
                options->commandName = argument;
            } else {
                options->operands.push_back(argument);
            }
            continue;
        }
        std::string value;
        bool hasInlineValue = false;
        const Flag *flag = FindFlag(argument, &value, &hasInlineValue);
        if (flag == nullptr) {
            *error = "unknown option '" + argument + "'";
            return false;
        }
        if (flag->takesValue && !hasInlineValue) {
            if (i + 1 >= arguments.size()) {
                *error = "option --" + std::string(flag->name) + " needs a value";
                return false;
            }
            // The next argument is taken as the value even when it starts with "-", as in
            // "--prefix -x".
            value = arguments[++i];
        } else if (!flag->takesValue && hasInlineValue) {
            *error = "option --" + std::string(flag->name) + " takes no value";
            return false;
        }
        std::string why;
        if (!flag->set(*options, value, &why)) {
            // The refused value is left out of the message for --password, so a password given
            // there is not echoed.
            bool secret = std::string(flag->name) == "password";
            *error = "option --" + std::string(flag->name) + " " + why + (secret ? "" : ", not '" + value + "'");
            return false;
        }
        // A repeated flag is recorded once per use; for single-value setters the last value wins.
        used.push_back(flag);
    }
    // Flags are judged against the command only once it is known, since they
    // may come first.
    unsigned mask = MaskOf(options->command);
    for (const Flag *flag : used) {
        // For example, "read --raw" fails because raw's mask is INFO only, which shares no bit
        // with READ.
        if ((flag->commands & mask) == 0) {
            *error = "option --" + std::string(flag->name) + " does not apply to '" + options->commandName + "'";
            return false;
        }
    }
    return true;
}

} // namespace kelomr
