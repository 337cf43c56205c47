/*
 * CheckNodeConfig checks the node's ids, the bdSeq file and the store numbers, then each device
 * through CheckDevice, which checks each metric through CheckMetric. The first fault returns with
 * its reason. Duplicate ids and metric names are found by inserting their case-folded forms into a
 * set.
 */
#include "host/sparkplug/node_config.h"

#include <cmath>
#include <set>

#include "host/engine/refusal.h"
#include "host/sparkplug/topic.h"

namespace kelomr::sparkplug {
namespace {

// Hosts may file names that differ only by case as one; so does this check,
// for ASCII letters.
std::string Folded(const std::string &name) {
    // Only ASCII letters fold and other bytes stay, so non-ASCII names differing by case count as
    // two.
    std::string folded = name;
    for (char &c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

bool CheckMetric(const DeviceConfig &device, const MetricConfig &metric, std::string *why) {
    const std::string where = "device " + device.id + ": ";
    std::string reason;
    // ValueFits as a String checks for UTF-8 and for the absence of NUL, and this reason replaces
    // its own.
    if (metric.name.empty() || !ValueFits(DataType::STRING, Value(metric.name), &reason)) {
        return Refuse(why, where + "a metric name is empty, not UTF-8 or holds a NUL character");
    }
    // Catches a DataType holding a number outside the table, such as 0.
    if (!DataTypeOfNumber(static_cast<uint32_t>(metric.type))) {
        return Refuse(why, where + "metric " + metric.name + " has data type " +
                               std::to_string(static_cast<uint32_t>(metric.type)) +
                               ", which this node does not publish");
    }
    // !(x >= 0) is true for negatives and for NaN alike, since NaN compares false, and infinity is
    // caught separately.
    if (!(metric.deadband >= 0) || std::isinf(metric.deadband)) {
        return Refuse(why, where + "metric " + metric.name + " has a deadband that is not a number from 0 up");
    }
    // Empty units and descriptions pass.
    if (!ValueFits(DataType::STRING, Value(metric.unit), &reason) ||
        !ValueFits(DataType::STRING, Value(metric.description), &reason)) {
        return Refuse(why, where + "metric " + metric.name + ": its unit or description: " + reason);
    }
    return true;
}

bool CheckDevice(const DeviceConfig &device, std::string *why) {
    if (!UsableId(device.id, "device id", why)) {
        return false;
    }
    std::set<std::string> names;
    for (const MetricConfig &metric : device.metrics) {
        if (!CheckMetric(device, metric, why)) {
            return false;
        }
        // "Temp" and "temp" fold to one name, so the second insert fails.
        if (!names.insert(Folded(metric.name)).second) {
            return Refuse(why, "device " + device.id + " has two metrics named " + metric.name +
                                   " (or differing only by case, which hosts may take as one)");
        }
    }
    return true;
}

} // namespace

bool CheckNodeConfig(const NodeConfig &config, std::string *why) {
    if (!UsableId(config.group, "group id", why) || !UsableId(config.node, "edge node id", why)) {
        return false;
    }
    // The primary host is optional, and an empty one is not checked.
    if (!config.primaryHost.empty() && !UsableId(config.primaryHost, "primary host id", why)) {
        return false;
    }
    if (config.bdSeqFile.empty()) {
        return Refuse(why, "no bdSeq file: name the file that keeps it across restarts");
    }
    // Zero is allowed for both.
    if (config.storeMinutes < 0 || config.rebirthDebounceMs < 0) {
        return Refuse(why, "the store minutes and the rebirth debounce cannot be negative");
    }
    std::set<std::string> ids;
    for (const DeviceConfig &device : config.devices) {
        if (!CheckDevice(device, why)) {
            return false;
        }
        if (!ids.insert(Folded(device.id)).second) {
            return Refuse(why, "two devices have the id " + device.id +
                                   " (or ids differing only by case, which hosts may take as one)");
        }
    }
    return true;
}

} // namespace kelomr::sparkplug
