/*
 * Checks the station file and the routing file against each other and against the probe's answers,
 * and picks the check's exit code. CrossCheck pairs each configured station with the route to its
 * network and node, and flags stations without a route and routes that no station uses.
 * CheckServerNode compares the node a FINS/TCP server reports with the node its route names.
 * CheckExitCode turns the findings and the answers into one code.
 */
#include "host/cli/check_model.h"

#include <algorithm>

#include "gateway/fins_address.h"
#include "host/cli/exit_codes.h"

namespace kelomr {

namespace {

std::string TwoDigits(int station) {
    return (station < 10 ? "0" : "") + std::to_string(station);
}

} // namespace

std::string NodeText(uint8_t network, uint8_t node) {
    return std::to_string(network) + "." + std::to_string(node);
}

std::vector<ConfigFinding> CrossCheck(const StationFileScan &stations, const RoutingFileScan &routing) {
    std::vector<ConfigFinding> findings;
    // Without both files there is nothing to pair; a missing station file is already a finding of
    // its scan.
    if (!routing.found || !stations.found) {
        return findings;
    }
    // One flag for each route, by its index in the table, set when some station reaches it;
    // several stations on one route mark it once.
    std::vector<bool> used(routing.table.routes.size(), false);
    for (int station : stations.Configured()) {
        const StationEntry &entry = stations.stations[station];
        uint8_t address[3];
        // Addresses that do not parse were told by the station scan and give no node to look up.
        if (!finsgw::ParseDottedBytes(entry.address, address, 3)) {
            continue;
        }
        const finsgw::Route *route = finsgw::FindRoute(routing.table, address[0], address[1]);
        if (route != nullptr) {
            // The route's index is its pointer's distance from the start of the table's routes.
            used[static_cast<size_t>(route - routing.table.routes.data())] = true;
            continue;
        }
        std::string node = NodeText(address[0], address[1]);
        const std::vector<std::string> &refused = routing.refusedRouteNodes;
        // A node whose route line was refused would otherwise be told twice.
        if (std::find(refused.begin(), refused.end(), node) != refused.end()) {
            continue; // its route line is told already
        }
        // The finding points at the station's address line, where the node came from.
        findings.push_back({Severity::PROBLEM, stations.fileName, entry.addressLine,
                            "station " + TwoDigits(station) + " (" + entry.address +
                                ") has no route: " + routing.fileName + " names no way to FINS node " + node,
                            "add to " + routing.fileName + ": route " + node + " udp HOST[:PORT] (or tcp)"});
    }
    for (size_t i = 0; i < used.size(); ++i) {
        const finsgw::Route &route = routing.table.routes[i];
        // Each route no station reached is reported at its own line in the routing file.
        if (!used[i]) {
            std::string node = NodeText(route.network, route.node);
            findings.push_back({Severity::WARNING, routing.fileName, route.line,
                                "route " + node + " is used by no station of " + stations.fileName,
                                "remove it, or add a station NN=" + node + ".0 to " + stations.fileName});
        }
    }
    return findings;
}

void CheckServerNode(StationCheck &check, const RoutingFileScan &routing, std::vector<ConfigFinding> &findings) {
    // Only a TCP route on network 0 whose probe got a link answer with at least one node is
    // checked; for route 0.10 and a server that says it is node 1, the finding reads "is node 0.1,
    // not node 0.10".
    if (!check.route || check.route->kind != finsgw::TransportKind::TCP || check.route->network != 0 ||
        !check.probe.link || check.probe.link->nodesAnswered == 0 ||
        check.probe.link->serverNode == check.route->node) {
        return;
    }
    check.nodeMismatch = true;
    const finsgw::Route &route = *check.route;
    std::string server = std::to_string(check.probe.link->serverNode);
    std::string peer = route.host + ":" + std::to_string(route.port);
    findings.push_back({Severity::PROBLEM, routing.fileName, route.line,
                        "the FINS/TCP server at " + peer + " is node 0." + server + ", not node " +
                            NodeText(route.network, route.node) + " as this route and station " +
                            TwoDigits(check.station) + " (" + check.entry.address + ") say",
                        "route " + NodeText(route.network, route.node) +
                            " to the controller of that node, or make it route 0." + server + " tcp " + peer +
                            " with a station NN=0." + server + ".0"});
}

int CheckExitCode(const CheckResult &result) {
    // Any problem finding decides the code before the probe answers count.
    if (HasProblem(result.findings)) {
        return EXIT_CONFIG;
    }
    // With no station, all_of is true, so the answers alone cannot fail the check.
    bool allAnswer = std::all_of(result.stations.begin(), result.stations.end(),
                                 [](const StationCheck &check) { return check.probe.answered; });
    return allAnswer ? EXIT_ALL_GOOD : EXIT_LINK_ERROR;
}

} // namespace kelomr
