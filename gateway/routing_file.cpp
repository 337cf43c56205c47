/*
 * Reads the routing file into a RoutingTable: exactly one 'local NET.NODE.UNIT [bind PORT]' line
 * and any number of 'route NET.NODE udp|tcp HOST[:PORT]' lines, with '#' starting a comment.
 * LoadRoutingFile opens the file named by FINSGW_CONFIG, else finsgw.conf. ParseRoutingText resets
 * the table and reads the file line by line through ParseLine, which splits each line and hands it
 * to ParseLocal or ParseRoute. LineContext carries the line number, and the line of the local
 * entry, from one line to the next. Each refusal goes through Fail as FILE:LINE: text with errno
 * EINVAL.
 */
#include "gateway/routing_file.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "gateway/error_text.h"
#include "gateway/fins_address.h"

namespace finsgw {

namespace {

// A ninth word makes the line fail as too many words; eight leaves room beyond the four that
// either keyword takes.
constexpr size_t MAX_WORDS = 8;
constexpr size_t SHOWN_WORD_LENGTH = 40;
// An IPv4 address or a host name.
constexpr std::string_view HOST_CHARACTERS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_";

struct Words {
    std::string_view word[MAX_WORDS];
    size_t count = 0;
    bool tooMany = false;
};

// Splits a line at blanks and tabs, stopping at '#'.
Words SplitLine(std::string_view line) {
    Words words;
    // A '#' ends the line even inside a word: 'route 0.5 udp plc#2' keeps the host plc.
    line = line.substr(0, line.find('#'));
    size_t at = 0;
    while (at < line.size()) {
        // Carriage returns count as blanks, so the lines of a CRLF file parse as well.
        size_t start = line.find_first_not_of(" \t\r\f\v", at);
        if (start == std::string_view::npos) {
            break;
        }
        size_t end = line.find_first_of(" \t\r\f\v", start);
        end = end == std::string_view::npos ? line.size() : end;
        // Checked only once another word has been found, so a line of exactly eight words passes.
        if (words.count == MAX_WORDS) {
            words.tooMany = true;
            break;
        }
        words.word[words.count++] = line.substr(start, end - start);
        at = end;
    }
    return words;
}

// A word from the file as it may be shown in a message: printable, short.
std::string Shown(std::string_view word) {
    std::string shown;
    for (char c : word.substr(0, SHOWN_WORD_LENGTH)) {
        // Bytes outside printable ASCII show as '?', and a word longer than 40 characters is cut
        // and ends in '...'.
        shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    if (word.size() > SHOWN_WORD_LENGTH) {
        shown += "...";
    }
    return shown;
}

struct LineContext {
    const std::string &fileName;
    int line;
    RoutingTable *table;
    // 0 until the local line is read; line numbers start at 1.
    int localLine;
};

bool BadLine(const LineContext &context, const std::string &what) {
    Fail(EINVAL, "%s:%d: %s", context.fileName.c_str(), context.line, what.c_str());
    return false;
}

bool ParseLocal(const Words &words, LineContext &context) {
    if (context.localLine != 0) {
        return BadLine(context, "second 'local' line (the first is line " + std::to_string(context.localLine) + ")");
    }
    // Two words without bind, four with it; three words, or more than four, are refused.
    if (words.count != 2 && words.count != 4) {
        return BadLine(context, "'local' wants NET.NODE.UNIT [bind PORT]");
    }
    if (!ParseDottedBytes(words.word[1], context.table->local, 3)) {
        return BadLine(context,
                       "bad local address '" + Shown(words.word[1]) + "' (want NET.NODE.UNIT, numbers 0 to 255)");
    }
    if (words.count == 4) {
        if (words.word[2] != "bind") {
            return BadLine(context, "unknown option '" + Shown(words.word[2]) + "' (want bind PORT)");
        }
        // Without bind, bindPort keeps the value a fresh RoutingTable starts with.
        if (!ParsePort(words.word[3], &context.table->bindPort)) {
            return BadLine(context, "bad port '" + Shown(words.word[3]) + "' (want 1 to 65535)");
        }
    }
    context.localLine = context.line;
    return true;
}

bool ParseHostPort(std::string_view text, Route *route, const LineContext &context) {
    size_t colon = text.find(':');
    std::string_view host = text.substr(0, colon);
    // Refused: an empty host, a character outside HOST_CHARACTERS, or a second colon. 'plc1:9600'
    // passes; 'a:1:2' does not.
    if (host.empty() || host.find_first_not_of(HOST_CHARACTERS) != std::string_view::npos ||
        (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos)) {
        return BadLine(context, "bad HOST[:PORT] '" + Shown(text) + "'");
    }
    // Without a colon, the route keeps its default port.
    if (colon != std::string_view::npos && !ParsePort(text.substr(colon + 1), &route->port)) {
        return BadLine(context, "bad port in '" + Shown(text) + "' (want 1 to 65535)");
    }
    route->host = std::string(host);
    return true;
}

bool ParseRoute(const Words &words, LineContext &context) {
    if (words.count != 4) {
        return BadLine(context, "'route' wants NET.NODE udp|tcp HOST[:PORT]");
    }
    Route route;
    // Kept so that a later duplicate route can name this line.
    route.line = context.line;
    uint8_t node[2];
    if (!ParseDottedBytes(words.word[1], node, 2)) {
        return BadLine(context, "bad FINS node '" + Shown(words.word[1]) + "' (want NET.NODE, numbers 0 to 255)");
    }
    route.network = node[0];
    route.node = node[1];
    if (words.word[2] == "udp") {
        route.kind = TransportKind::UDP;
    } else if (words.word[2] == "tcp") {
        route.kind = TransportKind::TCP;
    } else {
        return BadLine(context, "unknown transport '" + Shown(words.word[2]) + "' (want udp or tcp)");
    }
    if (!ParseHostPort(words.word[3], &route, context)) {
        return false;
    }
    // Only network and node are compared: a second route to 0.5 is refused whatever its transport
    // or host.
    if (const Route *earlier = FindRoute(*context.table, route.network, route.node)) {
        return BadLine(context, "second route to FINS node " + std::to_string(route.network) + "." +
                                    std::to_string(route.node) + " (the first is line " +
                                    std::to_string(earlier->line) + ")");
    }
    context.table->routes.push_back(std::move(route));
    return true;
}

bool ParseLine(std::string_view line, LineContext &context) {
    Words words = SplitLine(line);
    if (words.count == 0) {
        return true;
    }
    if (words.tooMany) {
        return BadLine(context, "too many words");
    }
    if (words.word[0] == "local") {
        return ParseLocal(words, context);
    }
    if (words.word[0] == "route") {
        return ParseRoute(words, context);
    }
    return BadLine(context, "unknown keyword '" + Shown(words.word[0]) + "' (want local or route)");
}

} // namespace

std::string RoutingFileName() {
    const char *name = std::getenv("FINSGW_CONFIG");
    // An empty FINSGW_CONFIG counts as unset, and finsgw.conf is then looked up relative to the
    // working directory.
    return name != nullptr && name[0] != '\0' ? name : "finsgw.conf";
}

namespace {

bool ReadFailed(const std::string &fileName) {
    // A failure that left errno at 0 is reported as EIO.
    int error = errno != 0 ? errno : EIO;
    char reason[128];
    Fail(error, "cannot read routing file %s: %s", fileName.c_str(), ErrorName(error, reason, sizeof reason));
    return false;
}

// A read error of the stream throws std::ios_base::failure; whatever else is
// thrown while reading, out of memory say, goes on to the caller as it is
// instead of passing for a read error. Without a list of problems the first
// bad line ends the reading; with one, every bad line is told there.
bool ParseLines(std::istream &in, LineContext &context, std::vector<RoutingProblem> *problems, bool *allRead) {
    std::string line;
    // Cleared so that ReadFailed sees only an errno set during this reading.
    errno = 0;
    // Only badbit throws: reaching end of file ends the getline loop without an exception.
    in.exceptions(std::ios::badbit);
    try {
        while (std::getline(in, line)) {
            ++context.line;
            if (ParseLine(line, context)) {
                continue;
            }
            if (problems == nullptr) {
                return false;
            }
            // The line and its text are kept and reading goes on, so the file's good lines still
            // fill the table.
            problems->push_back({context.line, LastErrorText()});
            *allRead = false;
        }
    } catch (const std::ios_base::failure &) {
        return ReadFailed(context.fileName);
    }
    return true;
}

} // namespace

bool ParseRoutingText(std::istream &in, const std::string &fileName, RoutingTable *table,
                      std::vector<RoutingProblem> *problems) {
    *table = RoutingTable();
    table->fileName = fileName;
    LineContext context{fileName, 0, table, 0};
    bool allRead = true;
    if (!ParseLines(in, context, problems, &allRead)) {
        return false;
    }
    if (context.localLine == 0) {
        Fail(EINVAL, "%s: no 'local NET.NODE.UNIT' line giving this host's FINS address", fileName.c_str());
        if (problems != nullptr) {
            problems->push_back({0, LastErrorText()});
        }
        return false;
    }
    // False when any line was bad, even though the good lines are in the table.
    return allRead;
}

bool LoadRoutingFile(RoutingTable *table) {
    std::string name = RoutingFileName();
    errno = 0;
    // Opened in binary mode, so carriage returns reach SplitLine, which treats them as blanks.
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        // An open that failed without setting errno is reported as ENOENT.
        int error = errno != 0 ? errno : ENOENT;
        char reason[128];
        Fail(error, "cannot read routing file %s: %s", name.c_str(), ErrorName(error, reason, sizeof reason));
        return false;
    }
    return ParseRoutingText(in, name, table);
}

// Linear search; parsing refuses duplicate routes, so at most one route matches.
const Route *FindRoute(const RoutingTable &table, uint8_t network, uint8_t node) {
    for (const Route &route : table.routes) {
        if (route.network == network && route.node == node) {
            return &route;
        }
    }
    return nullptr;
}

} // namespace finsgw
