/*
 * Builds the plant shared by the link tests and the node process they kill: a NodeConfig with a
 * Press device and an Oven device, and the first readings for each. EveryType drives both the
 * Press's Types/ metrics in LinkPlant and their first values in FirstReadings, so the declared
 * metrics and the readings stay in step. EveryTypeAgain lists the same types in the same order
 * with different values. Both tables are function-local statics, built on first call and returned
 * by reference.
 */
#include "tests/sparkplug/link_plant.h"

#include <limits>

namespace sparkplugtest {

// Each value holds the alternative its type is read as: int64_t for signed integers, uint64_t for
// unsigned ones and DateTime, float, double, bool, and std::string for String, Text and UUID.
const std::vector<TypedValue> &EveryType() {
    static const std::vector<TypedValue> values = {
        {DataType::INT8, int64_t{-1}},
        {DataType::INT16, int64_t{-300}},
        {DataType::INT32, int64_t{-70000}},
        {DataType::INT64, std::numeric_limits<int64_t>::min()},
        {DataType::UINT8, uint64_t{255}},
        {DataType::UINT16, uint64_t{65535}},
        {DataType::UINT32, uint64_t{4000000000}},
        {DataType::UINT64, std::numeric_limits<uint64_t>::max()},
        {DataType::FLOAT, -1.5f},
        {DataType::DOUBLE, 1e300},
        {DataType::BOOLEAN, true},
        {DataType::STRING, std::string("Grüße ✓")},
        {DataType::DATETIME, uint64_t{1700000000123}},
        {DataType::TEXT, std::string("Zeile 1\nZeile 2")},
        {DataType::UUID, std::string("123e4567-e89b-12d3-a456-426614174000")},
    };
    return values;
}

// Same order of types as EveryType with other values, so a test can change every Types/ metric and
// see each one move; this table includes Int8 -128, the lowest Int32 and an empty string.
const std::vector<TypedValue> &EveryTypeAgain() {
    static const std::vector<TypedValue> values = {
        {DataType::INT8, int64_t{-128}},
        {DataType::INT16, int64_t{32767}},
        {DataType::INT32, int64_t{-2147483647 - 1}},
        {DataType::INT64, int64_t{-5}},
        {DataType::UINT8, uint64_t{0}},
        {DataType::UINT16, uint64_t{1}},
        {DataType::UINT32, uint64_t{2147483648}},
        {DataType::UINT64, uint64_t{1} << 63},
        {DataType::FLOAT, 3.25f},
        {DataType::DOUBLE, -0.125},
        {DataType::BOOLEAN, false},
        {DataType::STRING, std::string("")},
        {DataType::DATETIME, uint64_t{1800000000000}},
        {DataType::TEXT, std::string("日本")},
        {DataType::UUID, std::string("00000000-0000-0000-0000-000000000000")},
    };
    return values;
}

// Each type appears once in EveryType, so prefixing the type's name gives each Types/ metric a
// distinct name.
std::string TypeMetric(DataType type) {
    return std::string("Types/") + DataTypeName(type);
}

NodeConfig LinkPlant(const std::string &bdSeqFile) {
    NodeConfig config;
    config.group = "Plant";
    config.node = "Line1";
    config.bdSeqFile = bdSeqFile;
    config.rebirthDebounceMs = 0;
    DeviceConfig press;
    press.id = "Press";
    for (const TypedValue &typed : EveryType()) {
        // Positional fields: across this plant only the unit (third) and the writable flag (fifth)
        // vary; the Types/ metrics have no unit and are not writable.
        press.metrics.push_back({TypeMetric(typed.type), typed.type, "", "", false, 0, ""});
    }
    press.metrics.push_back({"Speed", DataType::INT16, "rpm", "", true, 0, ""});
    press.metrics.push_back({"Label", DataType::STRING, "", "", false, 0, ""});
    DeviceConfig oven;
    oven.id = "Oven";
    oven.metrics = {{"Setpoint", DataType::DOUBLE, "°C", "", true, 0, ""}};
    config.devices = {press, oven};
    return config;
}

// Any device name other than Oven gets the Press readings, in the order LinkPlant declares the
// metrics, all GOOD and captured at utcMs.
std::vector<Reading> FirstReadings(const std::string &device, int64_t utcMs) {
    if (device == "Oven") {
        return {Reading{"Setpoint", 180.0, Quality::GOOD, utcMs}};
    }
    std::vector<Reading> readings;
    for (const TypedValue &typed : EveryType()) {
        readings.push_back(Reading{TypeMetric(typed.type), typed.value, Quality::GOOD, utcMs});
    }
    readings.push_back(Reading{"Speed", int64_t{1200}, Quality::GOOD, utcMs});
    readings.push_back(Reading{"Label", std::string("press 1"), Quality::GOOD, utcMs});
    return readings;
}

} // namespace sparkplugtest
