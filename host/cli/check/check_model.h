// What kelomr check finds: the problems of both files, then for every
// station the driver will have, its route and what its controller said.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gateway/routing_file.h"
#include "host/cli/check/controller_probe.h"
#include "host/cli/check/routing_file_scan.h"
#include "host/cli/check/station_file_scan.h"
#include "host/engine/config_finding.h"

namespace kelomr {

struct StationCheck {
    int station = 0;
    StationEntry entry;
    std::optional<finsgw::Route> route;
    StationProbe probe;
    std::string notAsked;      // why its controller was not asked; empty when it was
    bool nodeMismatch = false; // a FINS/TCP server of another node than the route's
};

struct CheckResult {
    std::string folder;
    int instance = 1;
    StationFileScan stationFile;
    RoutingFileScan routingFile;
    std::string tagFile;                 // --tags: the tag file, as named
    size_t tagRows = 0;                  // its rows that can be read
    std::vector<ConfigFinding> findings; // of the files and of one against the other
    std::vector<StationCheck> stations;
    int exitCode = 0;
};

// The findings that need both files: stations without a route, routes no
// station uses, this host on the node of a station.
std::vector<ConfigFinding> CrossCheck(const StationFileScan &stations, const RoutingFileScan &routing);

// The routes of stations whose host does not resolve, as the gateway
// resolves it when it opens the unit: a finding each, and the lines of those
// routes in *lines.
std::vector<ConfigFinding> UnresolvedHosts(const StationFileScan &stations, const RoutingFileScan &routing,
                                           std::set<int> *lines);

// Flags a FINS/TCP server whose node differs from the route on the local
// network, and adds the finding.
void CheckServerNode(StationCheck &check, const StationFileScan &stations, const RoutingFileScan &routing,
                     std::vector<ConfigFinding> &findings);

enum class ControllerSeries { CS, CLASSIC, UNKNOWN };

// CS for CS, CJ, CP and NJ/NX models (the CS area codes), CLASSIC for CV and
// C models, UNKNOWN for any other name.
ControllerSeries SeriesOfModel(const std::string &model);

// Warns of a station whose CS1 flag does not suit its controller's model:
// the driver then sends area codes the controller refuses.
void CheckSeries(const StationCheck &check, const StationFileScan &stations, std::vector<ConfigFinding> &findings);

// 0 when every station is configured and answers; 78 for a problem in the
// files; else 2 when a controller does not answer.
int CheckExitCode(const CheckResult &result);

// "0.20" for a route's node.
std::string NodeText(uint8_t network, uint8_t node);

} // namespace kelomr
