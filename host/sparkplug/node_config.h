// What an edge node publishes: its ids, its devices and their metrics, and
// how it keeps its bdSeq and its readings while no host can see them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/sparkplug/datatype.h"

namespace kelomr::sparkplug {

struct MetricConfig {
    // May hold '/', which hosts show as folders.
    std::string name;
    DataType type = DataType::DOUBLE;
    // Sent in the birth as the properties "unit" and "description" when set.
    std::string unit;
    std::string description;
    // Whether a host's DCMD may write it.
    bool writable = false;
    // A numeric value that moved by no more than this many engineering
    // units since it was last published is not news; 0: every change is.
    double deadband = 0;
    // Why a DCMD may not write it, as the log tells each one refused
    // (empty: "it is not writable").
    std::string readOnly;
};

struct DeviceConfig {
    std::string id;
    std::vector<MetricConfig> metrics;
};

struct NodeConfig {
    std::string group;
    std::string node;
    std::vector<DeviceConfig> devices;
    // When set, births wait until this host application says it is online,
    // and the node leaves the broker while it says it is offline.
    std::string primaryHost;
    // Where the bdSeq of the next connection is kept.
    std::string bdSeqFile;
    // How long readings are kept while no host can see them; 0 keeps none.
    int storeMinutes = 10;
    size_t storeMaxEntries = 500000;
    size_t storeMaxBytes = 64 * 1024 * 1024;
    // Device metrics get aliases in their births, and data carries the
    // alias alone.
    bool aliases = true;
    // A Rebirth request this soon after the last births waits until then.
    int64_t rebirthDebounceMs = 5000;
};

// False with the reason when the configuration cannot serve: an id that is
// not a usable id, two devices or two metrics of a device whose names differ
// by case alone or not at all, an empty or unusable metric name, a data type
// this node does not publish, a deadband that is negative or not a number,
// no bdSeq file, or store limits below zero.
bool CheckNodeConfig(const NodeConfig &config, std::string *why);

} // namespace kelomr::sparkplug
