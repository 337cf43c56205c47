/*
 * Proposes replacement lines for routing-file lines the gateway refuses, and checks each proposal
 * by re-running the gateway's parser on the edited file. FixRefusedLine removes duplicate local or
 * route lines. For other refused lines it builds candidates from the line's own words, fills gaps
 * with a free node and a likely host address, and keeps the first candidate GatewayTakes accepts.
 * FixMissingLocal does the same for an absent local line. Every finding gets a fix text, but it
 * gets an edit only for a removal or a candidate that passed the parser.
 */
#include "host/cli/check/routing_fix.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "gateway/fins_address.h"

namespace kelomr {

namespace {

constexpr int PREFERRED_NODE = 250;
constexpr size_t CLOSE_KEYWORD = 2; // letters a mistyped keyword may differ by
constexpr const char *USUAL_PREFIX = "192.168.250";
constexpr const char *BOUND_PORT = "9600";
constexpr const char *LOCAL_FORM = "write local NET.NODE.UNIT [bind PORT]";
constexpr const char *ROUTE_FORM = "write route NET.NODE udp|tcp HOST[:PORT] (port 9600 when left out)";

std::string Lower(std::string text) {
    for (char &c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The text is parsed again from scratch and only the problem list is kept.
std::vector<finsgw::RoutingProblem> ProblemsOf(const std::vector<std::string> &lines, const std::string &fileName) {
    std::istringstream in(TextOf(lines));
    finsgw::RoutingTable table;
    std::vector<finsgw::RoutingProblem> problems;
    finsgw::ParseRoutingText(in, fileName, &table, &problems);
    return problems;
}

// The letters one word must change to become the other.
size_t Distance(const std::string &a, const std::string &b) {
    // Edit distance kept in one row; diagonal holds the previous row's value at j-1. For example
    // "locl" and "local" differ by 1, "rute" and "route" by 1.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Each word gets a leading space, so "route" + Joined(words, 1) rebuilds the line after its
// keyword.
std::string Joined(const std::vector<std::string> &words, size_t from) {
    std::string joined;
    for (size_t i = from; i < words.size(); ++i) {
        joined += " " + words[i];
    }
    return joined;
}

// The first candidate the gateway takes in place of the line; empty when none.
std::string FirstTaken(const std::vector<std::string> &lines, const std::string &fileName, int line,
                       const std::vector<std::string> &candidates) {
    // Candidates are tried in order, so the one closest to what was written wins.
    for (const std::string &candidate : candidates) {
        if (GatewayTakes(lines, fileName, {EditKind::REPLACE, fileName, line, candidate})) {
            return candidate;
        }
    }
    return {};
}

// Keeps the written address if it parses as three bytes, else uses 0.N.0 with a free node of
// network 0. For example "local 1.2.3 bnd" gives "local 1.2.3 bind 9600" and then "local 1.2.3".
std::vector<std::string> LocalCandidates(const std::vector<std::string> &words, const finsgw::RoutingTable &table) {
    uint8_t bytes[3];
    std::string address = words.size() > 1 && finsgw::ParseDottedBytes(words[1], bytes, 3)
                              ? words[1]
                              : "0." + std::to_string(FreeNode(NodesOfTable(table, 0))) + ".0";
    uint16_t port = 0;
    std::string bound = words.size() > 3 && finsgw::ParsePort(words[3], &port) ? words[3] : BOUND_PORT;
    std::vector<std::string> candidates;
    if (words.size() > 2) {
        candidates.push_back("local " + address + " bind " + bound);
    }
    candidates.push_back("local " + address);
    return candidates;
}

std::vector<std::string> RouteCandidates(const std::vector<std::string> &words, const finsgw::RoutingTable &table) {
    uint8_t bytes[2];
    // The written NET.NODE is kept only when the node is in range and no route already uses it;
    // otherwise network 0 and a free node are used.
    bool ownNode = words.size() > 1 && finsgw::ParseDottedBytes(words[1], bytes, 2) && bytes[1] >= FIRST_NODE &&
                   bytes[1] <= LAST_NODE && finsgw::FindRoute(table, bytes[0], bytes[1]) == nullptr;
    int network = ownNode ? bytes[0] : 0;
    int node = ownNode ? bytes[1] : FreeNode(NodesOfTable(table, 0));
    std::string transport = words.size() > 2 ? Lower(words[2]) : "udp";
    // An unknown transport starting with t becomes tcp and any other becomes udp: "TPC" gives tcp.
    if (transport != "udp" && transport != "tcp") {
        transport = transport.rfind('t', 0) == 0 ? "tcp" : "udp";
    }
    std::vector<std::string> hosts;
    // The host is tried as written, then without its port, then as the likely address.
    if (words.size() > 3) {
        hosts.push_back(words[3]);
        hosts.push_back(words[3].substr(0, words[3].find(':')));
    }
    hosts.push_back(LikelyAddress(table, node));
    std::vector<std::string> candidates;
    for (const std::string &host : hosts) {
        candidates.push_back(RouteLine(network, node, transport, host));
    }
    return candidates;
}

void Replace(ConfigFinding &finding, const std::string &fileName, int line, const std::string &text,
             const std::string &form) {
    if (text.empty()) {
        finding.fix = form;
        return;
    }
    finding.fix = form + ", for example " + text;
    finding.edits.push_back({EditKind::REPLACE, fileName, line, text});
}

} // namespace

std::vector<std::string> WordsOf(const std::string &line) {
    // Everything from the first # on is dropped before splitting on whitespace.
    std::istringstream stream(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

bool GatewayTakes(const std::vector<std::string> &lines, const std::string &fileName, const LineEdit &edit) {
    std::vector<std::string> edited = Edited(lines, edit);
    // An added line is taken to be the last line of the edited file, and a removal writes no line.
    int written = edit.kind == EditKind::ADD       ? static_cast<int>(edited.size())
                  : edit.kind == EditKind::REPLACE ? edit.line
                                                   : 0;
    std::vector<finsgw::RoutingProblem> after = ProblemsOf(edited, fileName);
    bool onWritten = std::any_of(after.begin(), after.end(), [written](const finsgw::RoutingProblem &problem) {
        return written != 0 && problem.line == written;
    });
    // An edit is accepted when the parser reports nothing on the written line and no more problems
    // than before.
    return !onWritten && after.size() <= ProblemsOf(lines, fileName).size();
}

// Searches down from 250 to FIRST_NODE, then up to LAST_NODE: used {250, 249} gives 248, and when
// every node is used it returns 250.
int FreeNode(const std::set<int> &used) {
    for (int node = PREFERRED_NODE; node >= FIRST_NODE; --node) {
        if (used.count(node) == 0) {
            return node;
        }
    }
    for (int node = PREFERRED_NODE + 1; node <= LAST_NODE; ++node) {
        if (used.count(node) == 0) {
            return node;
        }
    }
    return PREFERRED_NODE;
}

std::set<int> NodesOfTable(const finsgw::RoutingTable &table, uint8_t network) {
    std::set<int> nodes;
    for (const finsgw::Route &route : table.routes) {
        if (route.network == network) {
            nodes.insert(route.node);
        }
    }
    // The local node counts as used when it sits on the same network.
    if (table.local[0] == network) {
        nodes.insert(table.local[1]);
    }
    return nodes;
}

std::string LikelyAddress(const finsgw::RoutingTable &table, int node) {
    std::string prefix = USUAL_PREFIX;
    for (const finsgw::Route &route : table.routes) {
        uint8_t bytes[4];
        if (finsgw::ParseDottedBytes(route.host, bytes, 4) && bytes[3] == route.node) {
            prefix = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]);
            break;
        }
    }
    return prefix + "." + std::to_string(node);
}

std::string RouteLine(int network, int node, const std::string &transport, const std::string &hostPort) {
    return "route " + std::to_string(network) + "." + std::to_string(node) + " " + transport + " " + hostPort;
}

void FixRefusedLine(const std::vector<std::string> &lines, const finsgw::RoutingTable &table,
                    const std::string &fileName, int line, const std::string &what, ConfigFinding &finding) {
    // The two duplicate cases are recognised by the start of the parser's text and get a removal
    // without any trial.
    bool secondRoute = what.rfind("second route", 0) == 0;
    if (secondRoute || what.rfind("second 'local'", 0) == 0) {
        finding.fix = secondRoute ? "remove this line, or give it the node of the controller its address leads to"
                                  : "remove this line: the gateway takes one local line";
        finding.edits.push_back({EditKind::REMOVE, fileName, line, ""});
        return;
    }
    const std::string &text = lines[static_cast<size_t>(line) - 1];
    std::vector<std::string> words = WordsOf(text);
    std::string keyword = words.empty() ? "" : Lower(words[0]);
    if (keyword == "local") {
        Replace(finding, fileName, line, FirstTaken(lines, fileName, line, LocalCandidates(words, table)), LOCAL_FORM);
        return;
    }
    if (keyword == "route") {
        Replace(finding, fileName, line, FirstTaken(lines, fileName, line, RouteCandidates(words, table)), ROUTE_FORM);
        return;
    }
    // For an unknown keyword, "rute 0.1 udp h" gives the candidates "route 0.1 udp h" and then "#
    // rute 0.1 udp h".
    std::vector<std::string> candidates;
    for (const char *meant : {"local", "route"}) {
        if (Distance(keyword, meant) <= CLOSE_KEYWORD) {
            candidates.push_back(meant + Joined(words, 1));
        }
    }
    candidates.push_back("# " + text);
    std::string taken = FirstTaken(lines, fileName, line, candidates);
    finding.fix = "start the line with local or route, or with # for a comment";
    if (!taken.empty()) {
        finding.fix += ": " + taken;
        finding.edits.push_back({EditKind::REPLACE, fileName, line, taken});
    }
}

void FixMissingLocal(const std::vector<std::string> &lines, const finsgw::RoutingTable &table,
                     const std::string &fileName, ConfigFinding &finding) {
    // The edit is added only if the gateway then takes the file, while the advice is given either
    // way.
    std::string local = "local 0." + std::to_string(FreeNode(NodesOfTable(table, 0))) + ".0";
    finding.fix = "add the line " + local + ": this host's own FINS address, a node no controller on its network has";
    if (GatewayTakes(lines, fileName, {EditKind::ADD, fileName, 0, local})) {
        finding.edits.push_back({EditKind::ADD, fileName, 0, local});
    }
}

} // namespace kelomr
