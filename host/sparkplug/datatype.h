// The Sparkplug B data types this node publishes its metrics as, the values
// they hold and the quality a value is published with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kelomr::sparkplug {

// The numbers are the data types' numbers on the wire. Data sets, bytes,
// files, templates, property sets and arrays are not metric types here.
enum class DataType : uint32_t {
    INT8 = 1,
    INT16 = 2,
    INT32 = 3,
    INT64 = 4,
    UINT8 = 5,
    UINT16 = 6,
    UINT32 = 7,
    UINT64 = 8,
    FLOAT = 9,
    DOUBLE = 10,
    BOOLEAN = 11,
    STRING = 12,
    DATETIME = 13,
    TEXT = 14,
    UUID = 15,
};

// A metric's value: null (std::monostate), or the alternative its data type
// holds: int64_t for Int8 to Int64, uint64_t for UInt8 to UInt64 and
// DateTime (UTC milliseconds), float, double, bool, and std::string (UTF-8)
// for String, Text and UUID.
using Value = std::variant<std::monostate, bool, int64_t, uint64_t, float, double, std::string>;

// The numbers hosts know from OPC: the value is bad, good, or old.
enum class Quality : int32_t { BAD = 0, GOOD = 192, STALE = 500 };

// "Int16" and so on, as hosts show them.
const char *DataTypeName(DataType type);
// The data type of a wire number; nothing for numbers this node does not
// publish metrics as.
std::optional<DataType> DataTypeOfNumber(uint32_t number);
// True when a null value or one of the alternative `type` holds, within its
// range (and, for texts, UTF-8 without NUL); false with the reason.
bool ValueFits(DataType type, const Value &value, std::string *why);
// The value for a log text: "null", "-5", "3.25", "true", "\"text\"".
std::string ValueText(const Value &value);

} // namespace kelomr::sparkplug
