// Sparkplug B payloads this node sends (births, data, deaths), encoded as
// protobuf from a plain description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/sparkplug/datatype.h"

namespace kelomr::sparkplug {

struct OutgoingMetric {
    // Empty: the metric goes by its alias alone, as data after a birth does.
    std::string name;
    std::optional<uint64_t> alias;
    // When the value was captured, UTC milliseconds.
    uint64_t timestamp = 0;
    // Chooses the value's field; sent as the metric's datatype only when
    // `sendDatatype` (births must, data should not).
    DataType type = DataType::DOUBLE;
    bool sendDatatype = true;
    bool historical = false;
    // Null is sent as is_null with no value field. A value that does not fit
    // `type` is sent as null too: the callers check values before they get here.
    Value value;
    // Properties, each sent when set: unit and description as String,
    // Quality as Int32.
    std::string unit;
    std::string description;
    std::optional<Quality> quality;
};

struct OutgoingPayload {
    // When the payload is sent, UTC milliseconds.
    uint64_t timestamp = 0;
    // Absent on a death.
    std::optional<uint64_t> seq;
    std::vector<OutgoingMetric> metrics;
};

std::vector<uint8_t> EncodePayload(const OutgoingPayload &payload);

} // namespace kelomr::sparkplug
