// Sparkplug B payloads this node receives (commands, and its own death
// certificate), decoded from any bytes: a payload that is not a sound
// Sparkplug payload is refused with the reason, never half read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelomr::sparkplug {

// Larger payloads are refused before they are decoded; commands are small.
constexpr size_t MOST_RECEIVED_BYTES = 256 * 1024;

// A value as it came, before a data type gives it meaning: which field held
// it and what was in it.
struct WireValue {
    enum class Field { NONE, INT, LONG, FLOAT, DOUBLE, BOOLEAN, STRING, BYTES, OTHER };
    Field field = Field::NONE;
    // INT (32 bits) and LONG.
    uint64_t bits = 0;
    // FLOAT and DOUBLE; a float widens to double exactly.
    double number = 0;
    bool boolean = false;
    // STRING and BYTES.
    std::string text;
};

struct ReceivedMetric {
    std::optional<std::string> name;
    std::optional<uint64_t> alias;
    std::optional<uint64_t> timestamp;
    std::optional<uint32_t> datatype;
    bool isNull = false;
    bool historical = false;
    bool transient = false;
    WireValue value;
    // The properties by key, in the order sent; a nested property set shows
    // as Field::OTHER.
    std::vector<std::pair<std::string, WireValue>> properties;
};

struct ReceivedPayload {
    std::optional<uint64_t> timestamp;
    std::optional<uint64_t> seq;
    std::vector<ReceivedMetric> metrics;
};

bool DecodePayload(const uint8_t *data, size_t size, ReceivedPayload *payload, std::string *why);

} // namespace kelomr::sparkplug
