/*
 * Parses operator text into typed values, formats typed values as plain text and JSON, and tells
 * whether a value moved beyond a deadband. RealText prints a real with the fewest digits that read
 * back as the same value at its precision. ValueJson reuses that text, so JSON shows no more
 * digits than the plain outputs. ParseNumber tries exact integers before reals, so whole numbers
 * that fit 64 bits never pass through a double.
 */
#include "host/engine/typed_value.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "host/engine/ascii_case.h"
#include "host/engine/utf8.h"

namespace kelomr {

namespace {

constexpr double EXACT_INTEGRAL = 1e15; // below this a double's integer part is exact and short

bool RoundTrips(const char *text, double value, RealPrecision precision) {
    if (precision == RealPrecision::SINGLE) {
        // The text is compared as a float, so "0.1" round-trips a value that came from 0.1f even
        // though the double differs.
        return std::strtof(text, nullptr) == static_cast<float>(value);
    }
    return std::strtod(text, nullptr) == value;
}

bool ParseBool(std::string_view text, TypedValue *value, std::string *why) {
    for (const char *one : {"1", "true", "on"}) {
        // The comparison ignores ASCII case, so "TRUE" and "On" are accepted.
        if (LowerAscii(text) == one) {
            *value = TypedValue::Bool(true);
            return true;
        }
    }
    for (const char *zero : {"0", "false", "off"}) {
        if (LowerAscii(text) == zero) {
            *value = TypedValue::Bool(false);
            return true;
        }
    }
    *why = "a bool takes 1, 0, true, false, on or off";
    return false;
}

bool AllDigits(std::string_view text, bool hex) {
    for (char c : text) {
        bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit) {
            return false;
        }
    }
    // An empty remainder is refused, so "-" or "0x" alone is not an integer.
    return !text.empty();
}

// Whole numbers exactly: int64_t when they fit, else uint64_t up to 2^64-1.
bool ParseInteger(const std::string &text, TypedValue *value) {
    bool negative = text[0] == '-';
    size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
    // Hex is recognised only with a lowercase 0x and without a minus sign; "-0x10" and "0X1F" fail
    // here and are then refused by ParseNumber's character check.
    bool hex = !negative && text.compare(digits, 2, "0x") == 0;
    if (!AllDigits(std::string_view(text).substr(digits + (hex ? 2 : 0)), hex)) {
        return false;
    }
    // strtoll and strtoull set errno only on overflow, so it must be cleared before the call.
    errno = 0;
    if (negative) {
        long long number = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == ERANGE) {
            return false;
        }
        *value = TypedValue::Signed(number);
        return true;
    }
    // Skipping the sign lets "+5" parse, and base 16 accepts the 0x prefix itself.
    unsigned long long number = std::strtoull(text.c_str() + digits, nullptr, hex ? 16 : 10);
    if (errno == ERANGE) {
        return false;
    }
    *value = number <= static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())
                 ? TypedValue::Signed(static_cast<int64_t>(number))
                 : TypedValue::Unsigned(number);
    return true;
}

bool ParseNumber(std::string_view text, TypedValue *value, std::string *why) {
    std::string owned(text);
    if (owned.empty()) {
        *why = "no value: a number is needed";
        return false;
    }
    // An integer that overflows 64 bits fails here and is read as a real instead;
    // 18446744073709551616 becomes a double.
    if (ParseInteger(owned, value)) {
        return true;
    }
    char *end = nullptr;
    double number = std::strtod(owned.c_str(), &end);
    // The character check rejects forms strtod would take, such as "inf", "nan", hex floats and
    // leading spaces; the end check rejects trailing text.
    bool decimal = owned.find_first_not_of("+-0123456789.eE") == std::string::npos;
    if (!decimal || end != owned.c_str() + owned.size()) {
        *why = owned.find(',') != std::string::npos ? "\"" + owned + "\" is not a number: write a point as decimal sign"
                                                    : "\"" + owned + "\" is not a number";
        return false;
    }
    // A finite-looking text can still overflow, as "1e400" gives infinity.
    if (!std::isfinite(number)) {
        *why = owned + " is beyond the range of any number a tag holds";
        return false;
    }
    *value = TypedValue::Real(number);
    return true;
}

struct MovedVisitor {
    double deadband;

    // Unsigned subtraction gives the exact distance even across the whole
    // int64 range.
    template <typename Integer> bool Integers(Integer a, Integer b) const {
        auto distance = a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                              : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
        // For INT64_MAX against INT64_MIN the unsigned difference wraps to 2^64-1, which is the
        // true distance. A zero distance never counts as a move, even with a negative deadband.
        return distance != 0 && static_cast<double>(distance) > deadband;
    }
    bool operator()(int64_t a, int64_t b) const { return Integers(a, b); }
    bool operator()(uint64_t a, uint64_t b) const { return Integers(a, b); }
    bool operator()(double a, double b) const {
        if (std::isnan(a) || std::isnan(b)) {
            // Two NaNs have not moved; NaN on one side only has.
            return std::isnan(a) != std::isnan(b);
        }
        // With a deadband of 0.5, a change from 10.0 to 10.4 has not moved and one to 10.6 has.
        return a != b && !(std::fabs(a - b) <= deadband);
    }
    // Bools and texts move on any change, since the non-template overloads above take the numeric
    // pairs.
    template <typename Same> bool operator()(const Same &a, const Same &b) const { return a != b; }
    // A change of alternative, such as int64_t to uint64_t, always counts as a move.
    template <typename One, typename Other> bool operator()(const One &, const Other &) const { return true; }
};

} // namespace

std::optional<double> AsReal(const TypedValue &value) {
    if (const auto *d = std::get_if<double>(&value.data)) {
        return *d;
    }
    if (const auto *i = std::get_if<int64_t>(&value.data)) {
        return static_cast<double>(*i);
    }
    if (const auto *u = std::get_if<uint64_t>(&value.data)) {
        return static_cast<double>(*u);
    }
    return std::nullopt;
}

std::string RealText(double value, RealPrecision precision) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    if (precision == RealPrecision::SINGLE && std::fabs(value) > std::numeric_limits<float>::max()) {
        precision = RealPrecision::SCALED; // a scaled float32 beyond what a float holds
    }
    if (precision == RealPrecision::SINGLE) {
        // The digit search below runs on the float value, so the float's own shortest text is
        // found.
        value = static_cast<float>(value);
    }
    char text[48];
    // 6553.0 prints as "6553", with no exponent and no decimal point.
    if (std::fabs(value) < EXACT_INTEGRAL && value == std::trunc(value)) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    // At most 9 digits for a float and 17 for a double, which always suffice to round-trip them.
    // Scaled values stop at 15, so 0.1 × 3 (0.30000000000000004) never round-trips and ends as the
    // 15-digit text "0.3".
    int most = precision == RealPrecision::SINGLE ? 9 : precision == RealPrecision::SCALED ? 15 : 17;
    for (int digits = 1; digits <= most; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (RoundTrips(text, value, precision)) {
            return text;
        }
    }
    return text; // SCALED: the value's last digits are the scale's rounding, not the controller's
}

std::string PlainText(const TypedValue &value) {
    struct Visitor {
        RealPrecision precision;
        std::string operator()(bool b) const { return b ? "1" : "0"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(uint64_t u) const { return std::to_string(u); }
        std::string operator()(double d) const { return RealText(d, precision); }
        std::string operator()(const std::string &s) const { return s; }
    };
    return std::visit(Visitor{value.precision}, value.data);
}

nlohmann::ordered_json ValueJson(const TypedValue &value) {
    struct Visitor {
        RealPrecision precision;
        nlohmann::ordered_json operator()(bool b) const { return b; }
        nlohmann::ordered_json operator()(int64_t i) const { return i; }
        nlohmann::ordered_json operator()(uint64_t u) const { return u; }
        // The number the shortest text stands for, so that JSON shows no
        // more digits than the other outputs; integral ones as integers.
        nlohmann::ordered_json operator()(double d) const {
            std::string text = RealText(d, precision);
            if (!std::isfinite(d)) {
                return text;
            }
            // A float 0.1f read as a double is 0.10000000149011612; its text "0.1" parses back to
            // the double 0.1, which JSON prints.
            double shortest = std::strtod(text.c_str(), nullptr);
            if (std::fabs(shortest) < EXACT_INTEGRAL && shortest == std::trunc(shortest)) {
                // An integral value becomes a JSON integer, so 6553 is written without ".0".
                return static_cast<int64_t>(shortest);
            }
            return shortest;
        }
        nlohmann::ordered_json operator()(const std::string &s) const {
            return IsWellFormedUtf8(s) ? s : BytesAsCharacters(s);
        }
    };
    return std::visit(Visitor{value.precision}, value.data);
}

bool ParseValueText(DataType type, std::string_view text, TypedValue *value, std::string *why) {
    switch (type) {
    case DataType::BOOL:
        return ParseBool(text, value, why);
    case DataType::STRING:
        *value = TypedValue::Text(std::string(text));
        return true;
    default:
        // Every numeric type parses the same way here; whether the value fits the tag is checked
        // when it is encoded.
        return ParseNumber(text, value, why);
    }
}

bool MovedBeyond(const TypedValue &before, const TypedValue &now, double deadband) {
    // Both variants are visited together, so a change of alternative reaches the catch-all
    // overload.
    return std::visit(MovedVisitor{deadband}, before.data, now.data);
}

} // namespace kelomr
