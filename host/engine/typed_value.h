// A tag's value as its row's type makes it: a bool, a signed or unsigned
// integer, a real or a text; and the forms outputs write it in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "host/engine/data_type.h"

namespace kelomr {

// The digits of a real that carry meaning, so that texts show no noise.
enum class RealPrecision {
    DOUBLE, // a float64 as read: the shortest text that reads back as the same double
    SINGLE, // from a float32, scaled or not: the shortest that reads back as the same float
    SCALED, // an integer times a scale plus an offset: at most 15 significant digits
};

struct TypedValue {
    // uint64_t serves the uint64 type alone, so that an output can give
    // each tag one number type for good; every other integer is an int64_t.
    std::variant<bool, int64_t, uint64_t, double, std::string> data;
    RealPrecision precision = RealPrecision::DOUBLE; // reals only

    static TypedValue Bool(bool value) { return TypedValue{value}; }
    static TypedValue Signed(int64_t value) { return TypedValue{value}; }
    static TypedValue Unsigned(uint64_t value) { return TypedValue{value}; }
    static TypedValue Real(double value, RealPrecision precision = RealPrecision::DOUBLE) {
        return TypedValue{value, precision};
    }
    static TypedValue Text(std::string value) { return TypedValue{std::move(value)}; }

    bool operator==(const TypedValue &other) const { return data == other.data; }
    bool operator!=(const TypedValue &other) const { return !(*this == other); }
};

// A number as a double (integers beyond 2^53 rounded); nothing for a bool
// or a text.
std::optional<double> AsReal(const TypedValue &value);

// The shortest text for `value` at its precision; integral values below
// 10^15 without an exponent; "nan", "inf" and "-inf" for the rest.
std::string RealText(double value, RealPrecision precision);

// For CSV fields and tables: numbers in decimal, bools 1 and 0 as kelomr
// writes bits, a text as its bytes.
std::string PlainText(const TypedValue &value);

// A JSON number, true/false or string. Reals that are not finite become the
// strings "nan", "inf", "-inf"; a text that is not UTF-8 gets each byte as
// the character of its number.
nlohmann::ordered_json ValueJson(const TypedValue &value);

// A value as typed for a write to a tag of `type`: numbers in decimal
// (integers kept exact to the full 64 bits), bools as 1/0, true/false or
// on/off, texts as they stand.
bool ParseValueText(DataType type, std::string_view text, TypedValue *value, std::string *why);

// Whether `now` differs from `before` by more than `deadband` (numbers) or
// at all (bools, texts, a change of kind). A real that becomes or stops
// being NaN has moved.
bool MovedBeyond(const TypedValue &before, const TypedValue &now, double deadband);

} // namespace kelomr
