// The lines kelomr check proposes for the routing file. Each is put to the
// gateway's own parser where it is to stand before it is proposed, so no fix
// names a second route to a node that has one, and none names node 0 or 255,
// which are no controller's node.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "gateway/routing_file.h"
#include "host/engine/config_finding.h"

namespace kelomr {

constexpr int FIRST_NODE = 1;
constexpr int LAST_NODE = 254;

// The words of a routing file's line, up to a '#'.
std::vector<std::string> WordsOf(const std::string &line);

// Whether the gateway's parser takes the routing text with the edit made:
// no problem on the line written, and no more problems than before.
bool GatewayTakes(const std::vector<std::string> &lines, const std::string &fileName, const LineEdit &edit);

// A node 1 to 254 not in `used`: 250 first, the node the examples give this
// host, then downwards, then upwards.
int FreeNode(const std::set<int> &used);

// The nodes the routing table names on a network: its routes and this host.
std::set<int> NodesOfTable(const finsgw::RoutingTable &table, uint8_t network);

// The IP address an OMRON Ethernet unit has for a node when set the usual
// way, the node as its last number: the first three numbers of a route whose
// host ends in its own node, else 192.168.250.
std::string LikelyAddress(const finsgw::RoutingTable &table, int node);

// "route 0.10 udp 192.168.250.10".
std::string RouteLine(int network, int node, const std::string &transport, const std::string &hostPort);

// The fix of a line the gateway refused (`what` its words): the form to
// write and the line put right, or the line removed when it repeats another.
void FixRefusedLine(const std::vector<std::string> &lines, const finsgw::RoutingTable &table,
                    const std::string &fileName, int line, const std::string &what, ConfigFinding &finding);

// The fix of a file without a 'local' line.
void FixMissingLocal(const std::vector<std::string> &lines, const finsgw::RoutingTable &table,
                     const std::string &fileName, ConfigFinding &finding);

} // namespace kelomr
