/*
 * Builds the findings kelomr check reports on the station file and the routing file, and the exit
 * code. CrossCheck pairs every configured station with a route and flags stations without one,
 * routes no station uses, and this host sitting on a station's node. UnresolvedHosts resolves each
 * used route's host with the same ResolvePeer the gateway calls when it opens a unit.
 * CheckServerNode and CheckSeries compare what a probed controller said with the files. Each
 * finding carries a text, a fix, and line edits that are attached only where GatewayTakes accepts
 * them.
 */
#include "host/cli/check/check_model.h"

#include <algorithm>
#include <set>

#include "gateway/error_text.h"
#include "gateway/fins_address.h"
#include "gateway/socket.h"
#include "host/cli/check/routing_fix.h"
#include "host/cli/exit_codes.h"

namespace kelomr {

namespace {

// Pads stations below 10 to two digits: 7 gives "07", 12 gives "12".
std::string TwoDigits(int station) {
    return (station < 10 ? "0" : "") + std::to_string(station);
}

} // namespace

std::string NodeText(uint8_t network, uint8_t node) {
    return std::to_string(network) + "." + std::to_string(node);
}

namespace {

// The lowest station number the file leaves free.
int FreeStation(const StationFileScan &stations) {
    // Station 0 is never offered. A station counts as free only with no address, no address line
    // and no CS1 flag, so a line seen with an empty address still holds its number. 0 means none
    // is free, and callers then offer no station.
    for (int station = 1; station <= LAST_STATION; ++station) {
        const StationEntry &entry = stations.stations[station];
        if (entry.address.empty() && entry.addressLine == 0 && !entry.cs1) {
            return station;
        }
    }
    return 0;
}

// The nodes the stations name on a network.
std::set<int> StationNodes(const StationFileScan &stations, uint8_t network) {
    // Addresses that do not parse as three dotted bytes are left out; the set holds each node
    // once.
    std::set<int> nodes;
    for (int station : stations.Configured()) {
        uint8_t address[3];
        if (finsgw::ParseDottedBytes(stations.stations[station].address, address, 3) && address[0] == network) {
            nodes.insert(address[1]);
        }
    }
    return nodes;
}

// The range FIRST_NODE to LAST_NODE; the finding texts below call it 1 to 254.
bool IsControllerNode(int node) {
    return node >= FIRST_NODE && node <= LAST_NODE;
}

// A PROBLEM at the station's address line. For a node outside the controller range only a text fix
// is given, with no edit, since no route line can reach it. Otherwise a udp route line to the
// LikelyAddress for that node is proposed. For example, station 3 at 1.20.0 with no route gets the
// fix "add to <routing file>: " followed by RouteLine(1, 20, "udp", ...).
ConfigFinding NoRoute(int station, const uint8_t address[3], const StationFileScan &stations,
                      const RoutingFileScan &routing) {
    const StationEntry &entry = stations.stations[station];
    std::string node = NodeText(address[0], address[1]);
    ConfigFinding finding{Severity::PROBLEM, stations.fileName, entry.addressLine,
                          "station " + TwoDigits(station) + " (" + entry.address +
                              ") has no route: " + routing.fileName + " names no way to FINS node " + node,
                          ""};
    if (!IsControllerNode(address[1])) {
        // No route can help: a controller's node is 1 to 254.
        finding.what += ", and node " + std::to_string(address[1]) + " is no controller's node (1 to 254)";
        // For example, station 5 at 2.0.0 gets "05=2.10.0": the unit byte is kept and node 10 is
        // only an example.
        finding.fix = "write the node set on the controller's Ethernet unit, for example " + TwoDigits(station) + "=" +
                      std::to_string(address[0]) + ".10." + std::to_string(address[2]) +
                      ", and a route to that node in " + routing.fileName;
        return finding;
    }
    std::string line = RouteLine(address[0], address[1], "udp", LikelyAddress(routing.table, address[1]));
    finding.fix = "add to " + routing.fileName + ": " + line +
                  " (the controller's IP address, which on an OMRON unit set the usual way ends in its node; "
                  "tcp for FINS/TCP)";
    LineEdit edit{EditKind::ADD, routing.fileName, 0, line};
    if (GatewayTakes(routing.lines, routing.fileName, edit)) {
        finding.edits.push_back(edit);
    }
    return finding;
}

// A WARNING at the route's line. Removing the line is always offered. A station for the route is
// offered too, but only when a free station exists and the route's node is a controller's. For
// example, route 1.20 with station 4 free adds "04=1.20.0".
ConfigFinding UnusedRoute(const finsgw::Route &route, const StationFileScan &stations, const RoutingFileScan &routing) {
    std::string node = NodeText(route.network, route.node);
    ConfigFinding finding{Severity::WARNING, routing.fileName, route.line,
                          "route " + node + " is used by no station of " + stations.fileName, ""};
    finding.fix = "remove this line";
    finding.edits.push_back({EditKind::REMOVE, routing.fileName, route.line, ""});
    int station = FreeStation(stations);
    if (station != 0 && IsControllerNode(route.node)) {
        std::string line = TwoDigits(station) + "=" + node + ".0";
        finding.fix += ", or add a station for it to " + stations.fileName + ": " + line;
        finding.edits.push_back({EditKind::ADD, stations.fileName, 0, line});
    }
    return finding;
}

// This host's node must be no station's: a FINS network has each node once.
void CheckLocalNode(const StationFileScan &stations, const RoutingFileScan &routing,
                    std::vector<ConfigFinding> &findings) {
    // The address is read only after localLine shows the routing file has a local line.
    const uint8_t *local = routing.table.local;
    // localLine 0: the routing file has no local line, so there is nothing to compare.
    if (routing.localLine == 0) {
        return;
    }
    // Only the first station on this host's network and node gives a finding; the return after it
    // stops the loop.
    for (int station : stations.Configured()) {
        const StationEntry &entry = stations.stations[station];
        uint8_t address[3];
        if (!finsgw::ParseDottedBytes(entry.address, address, 3) || address[0] != local[0] || address[1] != local[1]) {
            continue;
        }
        // The replacement node must be free of both stations and routes on this network, so their
        // nodes are merged before FreeNode chooses one. The unit byte is kept, and " bind N" is
        // written only when bindPort is non-zero.
        std::set<int> used = StationNodes(stations, local[0]);
        std::set<int> routed = NodesOfTable(routing.table, local[0]);
        used.insert(routed.begin(), routed.end());
        std::string line = "local " + NodeText(local[0], static_cast<uint8_t>(FreeNode(used))) + "." +
                           std::to_string(local[2]) +
                           (routing.table.bindPort != 0 ? " bind " + std::to_string(routing.table.bindPort) : "");
        ConfigFinding finding{Severity::WARNING, routing.fileName, routing.localLine,
                              "this host is FINS node " + NodeText(local[0], local[1]) + ", the node of station " +
                                  TwoDigits(station) + " (" + entry.address +
                                  ") too: each node of a FINS network must be unique, and over FINS/UDP a "
                                  "controller may answer a command from its own node to itself",
                              "give this host a node no station has: " + line};
        // Replaces the local line in place, at localLine.
        LineEdit edit{EditKind::REPLACE, routing.fileName, routing.localLine, line};
        if (GatewayTakes(routing.lines, routing.fileName, edit)) {
            finding.edits.push_back(edit);
        }
        findings.push_back(finding);
        return;
    }
}

} // namespace

// Gives no findings at all when either file was not found. used runs parallel to
// routing.table.routes and marks the routes that some station reaches.
std::vector<ConfigFinding> CrossCheck(const StationFileScan &stations, const RoutingFileScan &routing) {
    std::vector<ConfigFinding> findings;
    if (!routing.found || !stations.found) {
        return findings;
    }
    std::vector<bool> used(routing.table.routes.size(), false);
    for (int station : stations.Configured()) {
        const StationEntry &entry = stations.stations[station];
        uint8_t address[3];
        if (!finsgw::ParseDottedBytes(entry.address, address, 3)) {
            continue;
        }
        const finsgw::Route *route = finsgw::FindRoute(routing.table, address[0], address[1]);
        if (route != nullptr) {
            // Relies on FindRoute returning a pointer into routing.table.routes, so the pointer
            // difference is the route's index in used.
            used[static_cast<size_t>(route - routing.table.routes.data())] = true;
            continue;
        }
        std::string node = NodeText(address[0], address[1]);
        // Compared as NodeText strings, so the entries must have the same "net.node" form, such as
        // "1.20".
        const std::vector<std::string> &refused = routing.refusedRouteNodes;
        if (std::find(refused.begin(), refused.end(), node) != refused.end()) {
            continue; // its route line is told already
        }
        findings.push_back(NoRoute(station, address, stations, routing));
    }
    // Unused routes follow the station findings, in routing table order.
    for (size_t i = 0; i < used.size(); ++i) {
        if (!used[i]) {
            findings.push_back(UnusedRoute(routing.table.routes[i], stations, routing));
        }
    }
    // The local node check runs last, so its finding comes after all the others.
    CheckLocalNode(stations, routing, findings);
    return findings;
}

// *lines is read and written, so it must not be null. A route whose line is already in it is
// skipped, whether it came in that way or was added for an earlier station. Two stations on one
// unresolvable route therefore give one finding.
std::vector<ConfigFinding> UnresolvedHosts(const StationFileScan &stations, const RoutingFileScan &routing,
                                           std::set<int> *lines) {
    std::vector<ConfigFinding> findings;
    for (int station : stations.Configured()) {
        const StationEntry &entry = stations.stations[station];
        uint8_t address[3];
        const finsgw::Route *route = finsgw::ParseDottedBytes(entry.address, address, 3)
                                         ? finsgw::FindRoute(routing.table, address[0], address[1])
                                         : nullptr;
        if (route == nullptr || lines->count(route->line) != 0) {
            continue;
        }
        // "file:line" is ResolvePeer's label. Its error text starts with that label, which the
        // next lines strip off.
        std::string place = routing.fileName + ":" + std::to_string(route->line);
        sockaddr_in peer{};
        if (finsgw::ResolvePeer(route->host, route->port, place, &peer)) {
            continue;
        }
        lines->insert(route->line);
        std::string reason = finsgw::LastErrorText();
        // If the error text begins with "<place>: ", only the rest is kept, so the finding does
        // not name the place twice; any other text stays whole.
        reason = reason.compare(0, place.size() + 2, place + ": ") == 0 ? reason.substr(place.size() + 2) : reason;
        // The port is written only when it differs from FINS_PORT; the route's own transport is
        // kept.
        std::string hostPort = LikelyAddress(routing.table, route->node) +
                               (route->port != finsgw::FINS_PORT ? ":" + std::to_string(route->port) : "");
        std::string line =
            RouteLine(route->network, route->node, route->kind == finsgw::TransportKind::TCP ? "tcp" : "udp", hostPort);
        ConfigFinding finding{Severity::PROBLEM, routing.fileName, route->line,
                              reason + ": the gateway opens no unit for station " + TwoDigits(station) + " (" +
                                  entry.address + ")",
                              "write the controller's IP address (four numbers 0 to 255) or a name this machine "
                              "resolves, for example " +
                                  line};
        // Replaces the unresolved route line with the suggested one.
        LineEdit edit{EditKind::REPLACE, routing.fileName, route->line, line};
        if (GatewayTakes(routing.lines, routing.fileName, edit)) {
            finding.edits.push_back(edit);
        }
        findings.push_back(finding);
    }
    return findings;
}

// Acts only on a TCP route on network 0 whose probe learned the node numbers (nodesAnswered
// non-zero) and found a server node other than the route's. nodeMismatch lets the report add the
// route's node to the TCP detail line.
void CheckServerNode(StationCheck &check, const StationFileScan &stations, const RoutingFileScan &routing,
                     std::vector<ConfigFinding> &findings) {
    if (!check.route || check.route->kind != finsgw::TransportKind::TCP || check.route->network != 0 ||
        !check.probe.link || check.probe.link->nodesAnswered == 0 ||
        check.probe.link->serverNode == check.route->node) {
        return;
    }
    check.nodeMismatch = true;
    const finsgw::Route &route = *check.route;
    int server = static_cast<int>(check.probe.link->serverNode);
    std::string peer = route.host + ":" + std::to_string(route.port);
    std::string node = NodeText(route.network, route.node);
    ConfigFinding finding{Severity::PROBLEM, routing.fileName, route.line,
                          "the FINS/TCP server at " + peer + " is node 0." + std::to_string(server) + ", not node " +
                              node + " as this route and station " + TwoDigits(check.station) + " (" +
                              check.entry.address + ") say",
                          "give route " + node + " the address of node " + node + "'s controller"};
    // If a route to the server's node already exists, the fix points at it and carries no edit.
    // Otherwise, for a controller node, both the route and the station are moved to the server's
    // node. For example, route 0.20 whose server says 30 becomes RouteLine(0, 30, "tcp",
    // host:port), and the station line becomes "NN=0.30.U".
    const finsgw::Route *other = finsgw::FindRoute(routing.table, 0, static_cast<uint8_t>(server));
    if (other != nullptr) {
        finding.fix += " (route 0." + std::to_string(server) + ", line " + std::to_string(other->line) +
                       ", leads to node 0." + std::to_string(server) + " already)";
    } else if (IsControllerNode(server)) {
        // Zero-initialised, so the unit byte is 0 when the address does not parse.
        uint8_t address[3] = {};
        finsgw::ParseDottedBytes(check.entry.address, address, 3);
        std::string routeLine = RouteLine(0, server, "tcp", peer);
        std::string stationLine =
            TwoDigits(check.station) + "=0." + std::to_string(server) + "." + std::to_string(address[2]);
        finding.fix += ", or make this line " + routeLine + " and the station's line " + stationLine;
        LineEdit edit{EditKind::REPLACE, routing.fileName, route.line, routeLine};
        if (GatewayTakes(routing.lines, routing.fileName, edit)) {
            // The station edit is attached only together with the route edit, so an applied fix
            // never changes one file without the other.
            finding.edits.push_back(edit);
            finding.edits.push_back({EditKind::REPLACE, stations.fileName, check.entry.addressLine, stationLine});
        }
    }
    findings.push_back(finding);
}

namespace {

// A model-name prefix, and whether models starting with it use the CS area codes.
struct SeriesPrefix {
    const char *prefix;
    bool cs;
};

// Model names as CONTROLLER DATA READ gives them; the longer prefix first
// where one begins another (CPM is a C-series model, CP1 a CS-style one).
constexpr SeriesPrefix SERIES_PREFIXES[] = {
    {"CPM", false}, {"CQM", false}, {"SRM", false}, {"CS", true},  {"CJ", true},  {"CP", true},
    {"NJ", true},   {"NX", true},   {"CV", false},  {"C1", false}, {"C2", false}, {"C5", false},
};

// Text only: the areas the warning says fail, quoted in each series finding.
constexpr const char *FAILING_AREAS = "IR, IO, LR, HR, AR, TS, TV and E0 to EF";

} // namespace

// The first prefix in table order wins; rfind(prefix, 0) == 0 tests "starts with". "CPM2A" hits
// CPM and gives CLASSIC. "CP1L" passes CPM, CQM, SRM, CS and CJ, then hits CP and gives CS. An
// empty model matches nothing and gives UNKNOWN.
ControllerSeries SeriesOfModel(const std::string &model) {
    for (const SeriesPrefix &entry : SERIES_PREFIXES) {
        if (model.rfind(entry.prefix, 0) == 0) {
            return entry.cs ? ControllerSeries::CS : ControllerSeries::CLASSIC;
        }
    }
    return ControllerSeries::UNKNOWN;
}

// Warns only for a known series that disagrees with the station's CS1 flag. A CS-style model
// without the flag points at the address line and adds "NN=CS1". A classic model with the flag
// points at the CS1 line and removes it. The station number is the finding's last field.
void CheckSeries(const StationCheck &check, const StationFileScan &stations, std::vector<ConfigFinding> &findings) {
    ControllerSeries series = SeriesOfModel(check.probe.model);
    bool cs = series == ControllerSeries::CS;
    if (series == ControllerSeries::UNKNOWN || cs == check.entry.cs1) {
        return;
    }
    std::string number = TwoDigits(check.station);
    std::string station = "station " + number + " (" + check.entry.address + ")";
    // cs means the flag is missing, so the driver is sending the CV series codes; without cs the
    // flag is present and it sends the CS series codes.
    std::string effect = ": the driver sends it the area codes of the " + std::string(cs ? "CV series" : "CS series") +
                         ", and it refuses " + FAILING_AREAS + " with end code 1101 (DM and EM work)";
    ConfigFinding finding{Severity::WARNING, stations.fileName, 0, "", "", check.station};
    if (cs) {
        finding.line = check.entry.addressLine;
        finding.what = station + " is a " + check.probe.model + ", a CS-style controller, but has no line " + number +
                       "=CS1" + effect;
        finding.fix = "add the line " + number + "=CS1 to " + stations.fileName;
        finding.edits.push_back({EditKind::ADD, stations.fileName, 0, number + "=CS1"});
    } else {
        finding.line = check.entry.cs1Line;
        finding.what =
            station + " is marked CS1, but is a " + check.probe.model + ", a CV or C-series controller" + effect;
        finding.fix = "remove the line " + number + "=CS1 (line " + std::to_string(check.entry.cs1Line) + ")";
        finding.edits.push_back({EditKind::REMOVE, stations.fileName, check.entry.cs1Line, ""});
    }
    findings.push_back(finding);
}

// Any PROBLEM finding gives EXIT_CONFIG, whatever the controllers said; warnings alone never
// change the code. An empty station list passes all_of and gives EXIT_ALL_GOOD.
int CheckExitCode(const CheckResult &result) {
    if (HasProblem(result.findings)) {
        return EXIT_CONFIG;
    }
    bool allAnswer = std::all_of(result.stations.begin(), result.stations.end(),
                                 [](const StationCheck &check) { return check.probe.answered; });
    return allAnswer ? EXIT_ALL_GOOD : EXIT_LINK_ERROR;
}

} // namespace kelomr
