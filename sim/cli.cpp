/*
 * Turns finsim's argument words into an Options value through a table of flags. Each flag holds
 * its name, what its value must look like, and a lambda that checks the value and stores it in
 * Options. ParseOptions walks argv, splits off an inline '=VALUE' or takes the next word, finds
 * the flag by exact name and runs its lambda, stopping at the first error with a message in
 * *error. After the loop it adds the default node when none was given, copies the shared
 * controller state into every node and rejects repeated network/node pairs. UsageText holds the
 * help text for the same flags.
 */
#include "sim/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace finsim {
namespace {

bool ToInteger(const std::string &text, long long low, long long high, long long *value) {
    // Only plain decimal digits pass, so signs, spaces and hex are refused before strtoll runs.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // errno is cleared so that a value too large for long long, which strtoll reports with ERANGE
    // and clamps, fails instead of passing as the clamped maximum.
    errno = 0;
    *value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == 0 && *value >= low && *value <= high;
}

bool ToPort(const std::string &text, uint16_t *port) {
    long long value = 0;
    if (!ToInteger(text, 0, 65535, &value)) {
        return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

bool ToCount(const std::string &text, int *count) {
    long long value = 0;
    if (!ToInteger(text, 0, 1000000000, &value)) {
        return false;
    }
    *count = static_cast<int>(value);
    return true;
}

bool ToRate(const std::string &text, double *rate) {
    char *end = nullptr;
    errno = 0;
    *rate = std::strtod(text.c_str(), &end);
    // strtod accepts more than it is given, so the whole text must be used (*end at the
    // terminator). Empty text is refused separately because strtod then stops at its start with
    // *end already at the terminator. NaN fails both comparisons, so "nan" is refused, and "inf"
    // fails the upper bound.
    return !text.empty() && errno == 0 && *end == '\0' && *rate >= 0 && *rate <= 1;
}

// NET.NODE[:cs|:cv]: network 0 to 127, node 1 to 254.
bool ToNode(const std::string &text, NodeConfig *node) {
    // Only the first colon splits, so "3.7:cs:x" leaves the series text "cs:x", which matches
    // neither name and fails.
    const size_t colon = text.find(':');
    const std::string address = text.substr(0, colon);
    // With no colon the series defaults to cs: "0.5" gives network 0, node 5, CS, and "3.7:cv"
    // gives the classic series. "3.7:" leaves an empty series and fails.
    const std::string series = colon == std::string::npos ? "cs" : text.substr(colon + 1);
    const size_t dot = address.find('.');
    long long network = 0, number = 0;
    // The node part must be digits only, so "1.2.3" fails on "2.3".
    if (dot == std::string::npos || !ToInteger(address.substr(0, dot), 0, 127, &network) ||
        !ToInteger(address.substr(dot + 1), 1, 254, &number) || (series != "cs" && series != "cv")) {
        return false;
    }
    *node = {static_cast<uint8_t>(network), static_cast<uint8_t>(number),
             series == "cs" ? Series::CS : Series::CLASSIC};
    return true;
}

bool ToMode(const std::string &text, Mode *mode) {
    static const std::pair<const char *, Mode> modes[] = {
        {"program", Mode::PROGRAM}, {"monitor", Mode::MONITOR}, {"run", Mode::RUN}};
    // Exact, case-sensitive match against the three names, so "Run" is refused.
    for (const auto &[name, value] : modes) {
        if (text == name) {
            *mode = value;
            return true;
        }
    }
    return false;
}

// Decimal, or hexadecimal after 0x: error data are bit fields.
bool ToErrorData(const std::string &text, uint16_t *data) {
    // The 0x prefix counts only with at least one character after it, so "0x" alone is read as
    // decimal and fails on the x.
    const bool hex = text.size() > 2 && (text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0);
    const std::string digits = hex ? text.substr(2) : text;
    // At most five digits keeps strtoul far from overflow. The value check below then refuses what
    // five digits can exceed, e.g. "65536" or "0x10000".
    if (digits.empty() ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos ||
        digits.size() > 5) {
        return false;
    }
    const unsigned long value = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
    if (value > 0xFFFF) {
        return false;
    }
    *data = static_cast<uint16_t>(value);
    return true;
}

bool ToAnimation(const std::string &text, Animation *animation) {
    const size_t colon = text.find(':');
    long long address = 0;
    // The area text is kept as given and not checked here. Only a non-empty text before the first
    // colon and a decimal address 0 to 65535 are required, e.g. "DM:100" gives area "DM", address
    // 100; "a:b:1" fails on "b:1".
    if (colon == std::string::npos || colon == 0 || !ToInteger(text.substr(colon + 1), 0, 65535, &address)) {
        return false;
    }
    *animation = {text.substr(0, colon), static_cast<uint32_t>(address)};
    return true;
}

// For the repeatable options.
template <typename T>
bool Append(std::vector<T> *list, const std::string &text, bool (*parse)(const std::string &, T *)) {
    // The item is built apart and pushed only after it parses, so a bad value leaves the list as
    // it was.
    T item{};
    if (!parse(text, &item)) {
        return false;
    }
    list->push_back(item);
    return true;
}

struct Flag {
    const char *name;
    // ParseOptions also uses meaning to decide whether a value is taken, and puts it after "needs"
    // and "expected" in its error messages.
    const char *meaning; // "what VALUE must be", null for a switch
    std::function<bool(Options &, const std::string &)> apply;
};

// Built once on first call and searched in order by FindFlag. A lambda returning false makes
// ParseOptions report the value as bad. --node and --animate append, so repeating them adds
// entries, while every other flag overwrites its field, so the last occurrence wins.
const std::vector<Flag> &Flags() {
    static const std::vector<Flag> flags = {
        {"--host", "an address",
         [](Options &o, const std::string &v) {
             o.host = v;
             return !v.empty();
         }},
        {"--udp", "a port, 0 to 65535", [](Options &o, const std::string &v) { return ToPort(v, &o.udpPort); }},
        {"--tcp", "a port, 0 to 65535", [](Options &o, const std::string &v) { return ToPort(v, &o.tcpPort); }},
        {"--no-udp", nullptr,
         [](Options &o, const std::string &) {
             o.udp = false;
             return true;
         }},
        {"--no-tcp", nullptr,
         [](Options &o, const std::string &) {
             o.tcp = false;
             return true;
         }},
        {"--node", "NET.NODE[:cs|:cv], network 0-127, node 1-254",
         [](Options &o, const std::string &v) { return Append(&o.nodes, v, ToNode); }},
        {"--mode", "run, monitor or program",
         [](Options &o, const std::string &v) { return ToMode(v, &o.state.mode); }},
        {"--fatal-error", "a number 0 to 0xFFFF",
         [](Options &o, const std::string &v) { return ToErrorData(v, &o.state.fatalErrors); }},
        {"--non-fatal-error", "a number 0 to 0xFFFF",
         [](Options &o, const std::string &v) { return ToErrorData(v, &o.state.nonFatalErrors); }},
        {"--image", "a file",
         [](Options &o, const std::string &v) {
             o.image = v;
             return !v.empty();
         }},
        {"--save", "a file",
         [](Options &o, const std::string &v) {
             o.save = v;
             return !v.empty();
         }},
        {"--ready-file", "a file",
         [](Options &o, const std::string &v) {
             o.readyFile = v;
             return !v.empty();
         }},
        {"--drop-every", "a count", [](Options &o, const std::string &v) { return ToCount(v, &o.faults.dropEvery); }},
        {"--drop-rate", "a fraction, 0 to 1",
         [](Options &o, const std::string &v) { return ToRate(v, &o.faults.dropRate); }},
        {"--delay", "milliseconds", [](Options &o, const std::string &v) { return ToCount(v, &o.faults.delayMs); }},
        {"--busy", "a count", [](Options &o, const std::string &v) { return ToCount(v, &o.faults.busyCount); }},
        {"--stale", nullptr,
         [](Options &o, const std::string &) {
             o.faults.staleBeforeAnswer = true;
             return true;
         }},
        {"--malformed-every", "a count",
         [](Options &o, const std::string &v) { return ToCount(v, &o.faults.malformedEvery); }},
        {"--duplicate-every", "a count",
         [](Options &o, const std::string &v) { return ToCount(v, &o.faults.duplicateEvery); }},
        {"--seed", "a number, 0 to 4294967295",
         [](Options &o, const std::string &v) {
             long long seed = 0;
             // The accepted range is exactly that of uint32_t, so the cast below keeps the value.
             if (!ToInteger(v, 0, 4294967295LL, &seed)) {
                 return false;
             }
             o.faults.seed = static_cast<uint32_t>(seed);
             return true;
         }},
        {"--animate", "AREA:ADDRESS",
         [](Options &o, const std::string &v) { return Append(&o.animations, v, ToAnimation); }},
    };
    return flags;
}

// Compares the name part only; ParseOptions has already cut off any "=VALUE".
const Flag *FindFlag(const std::string &name) {
    for (const Flag &flag : Flags()) {
        if (name == flag.name) {
            return &flag;
        }
    }
    return nullptr;
}

// Compares each node with every earlier one on network and node number only, so "0.1:cs" and
// "0.1:cv" clash. The message names the pair at its second appearance.
bool HasDuplicateNode(const std::vector<NodeConfig> &nodes, std::string *error) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (nodes[i].network == nodes[j].network && nodes[i].node == nodes[j].node) {
                *error =
                    "node " + std::to_string(nodes[i].network) + "." + std::to_string(nodes[i].node) + " given twice";
                return true;
            }
        }
    }
    return false;
}

} // namespace

ParseResult ParseOptions(int argc, const char *const *argv, Options *options, std::string *error) {
    // argv[0] is skipped.
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        // Help returns at once, but only if it comes before any bad option, since those already
        // returned ERROR. "--help=x" is not matched here and later fails as unknown option
        // '--help=x'.
        if (name == "--help" || name == "-h") {
            return ParseResult::HELP;
        }
        std::string value;
        // Everything after the first '=' is the value, so "--host=a=b" gives host "a=b", and
        // "--udp=" gives an empty value that ToPort refuses.
        const size_t equals = name.find('=');
        const bool inlineValue = equals != std::string::npos;
        if (inlineValue) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const Flag *flag = FindFlag(name);
        if (flag == nullptr) {
            *error = "unknown option '" + std::string(argv[i]) + "'";
            return ParseResult::ERROR;
        }
        // A switch written with '=' is refused even with an empty value, e.g. "--stale=".
        if (flag->meaning == nullptr && inlineValue) {
            *error = name + " takes no value";
            return ParseResult::ERROR;
        }
        // The next word is taken as the value whatever it looks like, so "--host --udp" sets host
        // to "--udp".
        if (flag->meaning != nullptr && !inlineValue) {
            if (i + 1 >= argc) {
                *error = name + " needs " + flag->meaning;
                return ParseResult::ERROR;
            }
            value = argv[++i];
        }
        // Switch lambdas always return true, so meaning is non-null whenever this error is built.
        if (!flag->apply(*options, value)) {
            *error = "bad value '" + value + "' for " + name + ": expected " + flag->meaning;
            return ParseResult::ERROR;
        }
    }
    // Checked only after every option is read, so the order of --no-udp and --no-tcp does not
    // matter.
    if (!options->udp && !options->tcp) {
        *error = "--no-udp and --no-tcp leave nothing to serve";
        return ParseResult::ERROR;
    }
    // The default node 0.1 CS is added only when no --node was given.
    if (options->nodes.empty()) {
        options->nodes.push_back({0, 1, Series::CS});
    }
    // The state is copied after the loop, so --mode and the error options reach every node whether
    // they come before or after --node.
    for (NodeConfig &node : options->nodes) {
        node.state = options->state;
    }
    // Runs after the default node is added. HasDuplicateNode sets the error text.
    return HasDuplicateNode(options->nodes, error) ? ParseResult::ERROR : ParseResult::RUN;
}

// The text is written by hand: option names, value forms and the defaults shown for --host, --udp
// and --tcp must be kept in step with Flags() and Options.
const char *UsageText() {
    return R"(Usage: finsim [OPTION]...
A FINS controller simulator: answers FINS/UDP and FINS/TCP for one or more
controller nodes until SIGINT or SIGTERM.

Servers:
  --host ADDR            address to listen on (default 127.0.0.1)
  --udp PORT             FINS/UDP port; 0 picks a free one (default 0)
  --tcp PORT             FINS/TCP port; 0 picks a free one (default 0)
  --no-udp, --no-tcp     leave that server out
  --ready-file PATH      once listening, write "udp PORT" and "tcp PORT" lines there

Controllers:
  --node NET.NODE[:cs|:cv]
                         simulate this node, a CS-series (cs, the default) or a
                         classic CV-mode (cv) controller; repeatable; the first
                         node is the FINS/TCP server node (default 0.1:cs)
  --mode MODE            run, monitor (the default) or program: what every node
                         tells in CONTROLLER STATUS READ (0601); program mode
                         stops the controller
  --fatal-error DATA     fatal error data every node reports in 0601 (decimal
                         or 0x hex bits; non-zero stops the controller)
  --non-fatal-error DATA non-fatal error data every node reports in 0601
  --image FILE           load this memory image at start
  --save FILE            save the memory image at exit
  --animate AREA:ADDRESS count this word of the first node up by one every
                         200 ms, wrapping; repeatable

Faults (for tests):
  --drop-every N         leave every Nth request unanswered
  --drop-rate P          leave this fraction (0 to 1) of the requests unanswered
  --seed N               seed for --drop-rate (default 1)
  --delay MS             send every answer MS milliseconds late
  --busy N               answer the next N requests with end code 0204 (busy)
  --stale                before each answer send one with the previous service id
  --malformed-every N    replace every Nth answer by a malformed frame
  --duplicate-every N    send every Nth answer twice

Memory image lines:
  # comment
  node NET.NODE                  following lines go to that node (default the first)
  AREA ADDRESS VALUE [VALUE...]  AREA a hex area code (0x82) or a name:
                                   CS: CIO WR HR AR DM TIM TIMFLAG EM EM0..EMC
                                   classic: CIO DM TIM TIMFLAG EM EM0..EM7
                                 ADDRESS decimal; VALUE decimal or 0x hex
  TIM holds the timer/counter present values (CS counters from 32768),
  TIMFLAG their completion flags (0 or 1), EM the current bank (bank 0).

Options take their value as the next word or after '='. Exit status: 0 after a
clean stop, 1 if the servers, the image or the save failed, 2 for a bad option.
)";
}

} // namespace finsim
