// The gateway's routing file read by the gateway's own parser, with every
// line it refuses named and what to write there instead.
#pragma once

#include <string>
#include <vector>

#include "gateway/routing_file.h"
#include "host/engine/config_finding.h"

namespace kelomr {

struct RoutingFileScan {
    std::string fileName; // as the gateway names it: $FINSGW_CONFIG, else finsgw.conf
    bool found = false;
    bool accepted = false;          // the gateway takes the file; with any problem it takes none of it
    finsgw::RoutingTable table;     // the lines that are right, for checking the stations against
    std::vector<std::string> lines; // as read, for putting proposed lines to the gateway's parser
    int localLine = 0;              // the 'local' line the gateway takes; 0: none
    std::vector<ConfigFinding> findings;
    std::vector<std::string> refusedRouteNodes; // the NET.NODE of each route line refused
};

RoutingFileScan ScanRoutingText(const std::string &text, const std::string &fileName);

// Reads the file the gateway would read from the current folder.
RoutingFileScan ScanRoutingFile();

} // namespace kelomr
