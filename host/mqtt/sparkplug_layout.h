// The devices of a Sparkplug B edge node made of the tag file's rows: each
// station is one device, named by its rows' device column or station01 when
// they name none, its rows the device's metrics in the file's order. What
// hosts could not tell apart (a station named twice, a device of two
// stations, names that differ only by case) is a finding on the row's line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/engine/config_finding.h"
#include "host/engine/tag_addresses.h"
#include "host/sparkplug/node_config.h"

namespace kelomr {

// Where a row's metric is published.
struct MetricPlace {
    size_t device = 0;
    size_t metric = 0;
};

struct NodeLayout {
    // In the order of their station numbers.
    std::vector<sparkplug::DeviceConfig> devices;
    std::vector<int> stations; // each device's station
    // For each row, in the rows' order.
    std::vector<MetricPlace> places;
};

// The devices of `rows` (as `file` names them in findings). False with the
// findings when hosts could not tell two devices or two metrics apart.
// A metric is writable when its row is; the caller may narrow that.
bool LayOutDevices(const std::vector<ResolvedTag> &rows, const std::string &file, NodeLayout *layout,
                   std::vector<ConfigFinding> *findings);

} // namespace kelomr
