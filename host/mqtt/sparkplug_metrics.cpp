/*
 * Turns a resolved tag row into a Sparkplug B metric and back. MetricType picks the data type a
 * row is published as, MetricValue converts a typed reading into a value of that type, and
 * WrittenValue turns a host's value for that same type back into the row's TypedValue. Because
 * both conversions are keyed on the type MetricType chose, a row publishes and accepts values of
 * one type. A mismatch gives an empty Value when publishing, and false with a reason when writing.
 */
#include "host/mqtt/sparkplug_metrics.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "host/engine/utf8.h"

namespace kelomr {

namespace {

using SpType = sparkplug::DataType;

// UTF-8 of U+2400 SYMBOL FOR NULL.
constexpr const char *NUL_SYMBOL = "\xE2\x90\x80";

// The UTF-8 check runs on the raw bytes, before NULs are replaced. For example, "a\0b" comes out
// as "a", the three bytes of U+2400, then "b": five bytes in all.
std::string SparkplugText(const std::string &bytes) {
    std::string text = IsWellFormedUtf8(bytes) ? bytes : BytesAsCharacters(bytes);
    std::string shown;
    for (char c : text) {
        if (c == '\0') {
            shown += NUL_SYMBOL;
        } else {
            shown += c;
        }
    }
    return shown;
}

bool IsSigned(SpType type) {
    return type == SpType::INT8 || type == SpType::INT16 || type == SpType::INT32 || type == SpType::INT64;
}

bool IsUnsigned(SpType type) {
    return type == SpType::UINT8 || type == SpType::UINT16 || type == SpType::UINT32 || type == SpType::UINT64;
}

// A signed reading fits any signed type as int64_t. An unsigned type takes it only when it is not
// negative, so -1 for UINT16 gives an empty Value, and so does any non-integer type.
sparkplug::Value Integer(SpType type, int64_t number) {
    if (IsSigned(type)) {
        return number;
    }
    if (IsUnsigned(type) && number >= 0) {
        return static_cast<uint64_t>(number);
    }
    return {};
}

// An unsigned reading fits a signed type only up to INT64_MAX. For example, 2^63 for INT64 gives
// an empty Value.
sparkplug::Value Integer(SpType type, uint64_t number) {
    if (IsUnsigned(type)) {
        return number;
    }
    if (IsSigned(type) && number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return static_cast<int64_t>(number);
    }
    return {};
}

// FLOAT narrows the double to float. Types that are not real numbers give an empty Value.
sparkplug::Value Real(SpType type, double number) {
    if (type == SpType::FLOAT) {
        return static_cast<float>(number);
    }
    if (type == SpType::DOUBLE) {
        return number;
    }
    return {};
}

} // namespace

// The scaling test comes before the switch, so a scaled INT16 row is a DOUBLE, not an INT16. The
// BCD types map to the unsigned type of the same width.
SpType MetricType(const ResolvedTag &tag) {
    const Conversion &conversion = tag.conversion;
    if (IsNumeric(conversion.type) && !conversion.scaling.IsIdentity()) {
        return SpType::DOUBLE;
    }
    switch (conversion.type) {
    case kelomr::DataType::BOOL:
        return SpType::BOOLEAN;
    case kelomr::DataType::INT16:
        return SpType::INT16;
    case kelomr::DataType::UINT16:
    case kelomr::DataType::BCD16:
        return SpType::UINT16;
    case kelomr::DataType::INT32:
        return SpType::INT32;
    case kelomr::DataType::UINT32:
    case kelomr::DataType::BCD32:
        return SpType::UINT32;
    case kelomr::DataType::INT64:
        return SpType::INT64;
    case kelomr::DataType::UINT64:
        return SpType::UINT64;
    case kelomr::DataType::FLOAT32:
        return SpType::FLOAT;
    case kelomr::DataType::FLOAT64:
        return SpType::DOUBLE;
    case kelomr::DataType::STRING:
        return SpType::STRING;
    }
    // Reached only when conversion.type is none of the listed enumerators.
    return SpType::DOUBLE;
}

// The variant's alternative must agree with the metric type. Integer readings become doubles only
// for DOUBLE metrics, which scaled rows are. For example, a bool reading on an INT16 metric yields
// an empty Value.
sparkplug::Value MetricValue(SpType type, const TypedValue &value) {
    if (const auto *flag = std::get_if<bool>(&value.data)) {
        return type == SpType::BOOLEAN ? sparkplug::Value(*flag) : sparkplug::Value();
    }
    if (const auto *number = std::get_if<int64_t>(&value.data)) {
        return type == SpType::DOUBLE ? sparkplug::Value(static_cast<double>(*number)) : Integer(type, *number);
    }
    if (const auto *number = std::get_if<uint64_t>(&value.data)) {
        return type == SpType::DOUBLE ? sparkplug::Value(static_cast<double>(*number)) : Integer(type, *number);
    }
    if (const auto *number = std::get_if<double>(&value.data)) {
        // A scaled value as its text shows it: 33 with scale 0.1 is 3.3, not
        // 3.3000000000000003, and a scaled float32 has a float's digits.
        const double shown = value.precision == RealPrecision::DOUBLE
                                 ? *number
                                 : std::strtod(RealText(*number, value.precision).c_str(), nullptr);
        return Real(type, shown);
    }
    // Text is kept only for a STRING metric, after SparkplugText has made it UTF-8 without NULs.
    const auto &text = std::get<std::string>(value.data);
    return type == SpType::STRING ? sparkplug::Value(SparkplugText(text)) : sparkplug::Value();
}

// Each branch needs both the value's alternative and the matching metric type, and on a mismatch
// *typed is left untouched. A float is accepted only for FLOAT and is kept with SINGLE precision.
// A uint64_t stays unsigned only for UINT64.
bool WrittenValue(SpType type, const sparkplug::Value &value, TypedValue *typed, std::string *why) {
    const auto *flag = std::get_if<bool>(&value);
    const auto *signedNumber = std::get_if<int64_t>(&value);
    const auto *unsignedNumber = std::get_if<uint64_t>(&value);
    const auto *single = std::get_if<float>(&value);
    const auto *real = std::get_if<double>(&value);
    const auto *text = std::get_if<std::string>(&value);
    if (flag != nullptr && type == SpType::BOOLEAN) {
        *typed = TypedValue::Bool(*flag);
    } else if (signedNumber != nullptr && IsSigned(type)) {
        *typed = TypedValue::Signed(*signedNumber);
    } else if (unsignedNumber != nullptr && type == SpType::UINT64) {
        *typed = TypedValue::Unsigned(*unsignedNumber);
    } else if (unsignedNumber != nullptr && IsUnsigned(type)) {
        // Every unsigned type but the widest is an int64_t in the row's terms.
        *typed = TypedValue::Signed(static_cast<int64_t>(*unsignedNumber));
    } else if (single != nullptr && type == SpType::FLOAT) {
        *typed = TypedValue::Real(*single, RealPrecision::SINGLE);
    } else if (real != nullptr && type == SpType::DOUBLE) {
        *typed = TypedValue::Real(*real);
    } else if (text != nullptr && type == SpType::STRING) {
        *typed = TypedValue::Text(*text);
    } else {
        *why = "the value " + sparkplug::ValueText(value) + " is no " + sparkplug::DataTypeName(type);
        return false;
    }
    return true;
}

// The station is padded to two digits: 3 gives "station03", while 123 gives "station123".
std::string StationDevice(int station) {
    char id[16];
    std::snprintf(id, sizeof id, "station%02d", station);
    return id;
}

} // namespace kelomr
