/*
 * Keeps one table, TYPES, of each data type's name, the Value alternative it holds and its integer
 * range. DataTypeName, DataTypeOfNumber and ValueFits all look types up there, so a type missing
 * from it is unknown to all three. ValueText writes values for reasons and logs.
 */
#include "host/sparkplug/datatype.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "host/engine/refusal.h"
#include "host/engine/utf8.h"

namespace kelomr::sparkplug {
namespace {

struct TypeInfo {
    DataType type;
    const char *name;
    // The Value alternative the type holds, by index.
    size_t alternative;
    // For integer types: the range of the value.
    int64_t low;
    // Unsigned so that UInt64 and DateTime can reach the top of uint64_t; low is signed for
    // Int64's bottom.
    uint64_t high;
};

// The indices of int64_t and uint64_t in Value. The bare 1, 4, 5 and 6 below are bool, float,
// double and std::string.
constexpr size_t SIGNED = 2;
constexpr size_t UNSIGNED = 3;
constexpr uint64_t ANY = std::numeric_limits<uint64_t>::max();
constexpr int64_t LEAST = std::numeric_limits<int64_t>::min();

// Rows that are not integers leave low and high at 0, and ValueFits reads those only for integer
// alternatives.
const TypeInfo TYPES[] = {
    {DataType::INT8, "Int8", SIGNED, -128, 127},
    {DataType::INT16, "Int16", SIGNED, -32768, 32767},
    {DataType::INT32, "Int32", SIGNED, -2147483648LL, 2147483647},
    {DataType::INT64, "Int64", SIGNED, LEAST, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())},
    {DataType::UINT8, "UInt8", UNSIGNED, 0, 255},
    {DataType::UINT16, "UInt16", UNSIGNED, 0, 65535},
    {DataType::UINT32, "UInt32", UNSIGNED, 0, 4294967295ULL},
    {DataType::UINT64, "UInt64", UNSIGNED, 0, ANY},
    {DataType::FLOAT, "Float", 4, 0, 0},
    {DataType::DOUBLE, "Double", 5, 0, 0},
    {DataType::BOOLEAN, "Boolean", 1, 0, 0},
    {DataType::STRING, "String", 6, 0, 0},
    {DataType::DATETIME, "DateTime", UNSIGNED, 0, ANY},
    {DataType::TEXT, "Text", 6, 0, 0},
    {DataType::UUID, "UUID", 6, 0, 0},
};

// A linear search, giving nullptr for a number outside the table, such as 0 or 16.
const TypeInfo *Info(DataType type) {
    for (const TypeInfo &info : TYPES) {
        if (info.type == type) {
            return &info;
        }
    }
    return nullptr;
}

// What a Value alternative is called in a reason.
const char *KindName(size_t alternative) {
    // Indexed by Value::index(), so the names follow the variant's order.
    static const char *const NAMES[] = {"null",     "a boolean", "a signed integer", "an unsigned integer", "a float",
                                        "a double", "a text"};
    return NAMES[alternative];
}

bool TextFits(const std::string &text, std::string *why) {
    if (!IsWellFormedUtf8(text)) {
        return Refuse(why, "the text is not UTF-8");
    }
    if (text.find('\0') != std::string::npos) {
        return Refuse(why, "the text holds a NUL character, which a Sparkplug text cannot carry here");
    }
    return true;
}

} // namespace

const char *DataTypeName(DataType type) {
    const TypeInfo *info = Info(type);
    return info == nullptr ? "unknown" : info->name;
}

std::optional<DataType> DataTypeOfNumber(uint32_t number) {
    // Any uint32_t is a valid DataType since that is its underlying type, and the table decides
    // whether it is known.
    const TypeInfo *info = Info(static_cast<DataType>(number));
    return info == nullptr ? std::nullopt : std::optional<DataType>(info->type);
}

bool ValueFits(DataType type, const Value &value, std::string *why) {
    const TypeInfo *info = Info(type);
    if (info == nullptr) {
        return Refuse(why, "data type " + std::to_string(static_cast<uint32_t>(type)) + " is not one of a metric");
    }
    if (std::holds_alternative<std::monostate>(value)) {
        return true;
    }
    // UInt8 given an int64_t 3 is refused as "UInt8 holds an unsigned integer, not a signed
    // integer", whatever the number.
    if (value.index() != info->alternative) {
        return Refuse(why, std::string(info->name) + " holds " + KindName(info->alternative) + ", not " +
                               KindName(value.index()));
    }
    // The reason is put together only for a refusal: readings pass here on
    // their way to every publication.
    const auto outOfRange = [&] {
        return Refuse(why, std::string(info->name) + " holds " + std::to_string(info->low) + " to " +
                               std::to_string(info->high) + ", not " + ValueText(value));
    };
    if (const auto *number = std::get_if<int64_t>(&value)) {
        // Negative numbers skip the upper bound, which a cast to uint64_t would break. Int8 with
        // -129 fails the low bound, and Int8 with 128 fails 128 <= 127.
        const bool fits = *number >= info->low && (*number < 0 || static_cast<uint64_t>(*number) <= info->high);
        return fits || outOfRange();
    }
    if (const auto *number = std::get_if<uint64_t>(&value)) {
        return *number <= info->high || outOfRange();
    }
    if (const auto *text = std::get_if<std::string>(&value)) {
        return TextFits(*text, why);
    }
    // Boolean, float and double have no range: any of them fits, NaN included.
    return true;
}

namespace {

// The fewest digits that read back as the same number: 23.4, not
// 23.399999999999999.
template <typename Real> std::string ShortestText(Real number) {
    char text[64];
    // Keeps the first digit count that reads back equal as Real, so a float 23.4f stops at 6. NaN
    // never compares equal and falls through to 17 digits.
    for (int digits = 6; digits < 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(number));
        if (static_cast<Real>(std::strtod(text, nullptr)) == number) {
            return text;
        }
    }
    std::snprintf(text, sizeof text, "%.17g", static_cast<double>(number));
    return text;
}

} // namespace

std::string ValueText(const Value &value) {
    switch (value.index()) {
    case 1:
        return std::get<bool>(value) ? "true" : "false";
    case SIGNED:
        return std::to_string(std::get<int64_t>(value));
    case UNSIGNED:
        return std::to_string(std::get<uint64_t>(value));
    case 4:
        return ShortestText(std::get<float>(value));
    case 5:
        return ShortestText(std::get<double>(value));
    case 6:
        // The text is quoted as it is, with no escaping.
        return "\"" + std::get<std::string>(value) + "\"";
    default:
        return "null";
    }
}

} // namespace kelomr::sparkplug
