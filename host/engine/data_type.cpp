/*
 * Table-driven facts about data types, word orders and address kinds. One row per type gives its
 * name and word count. The parsers, the namers and TypeFits all read that table, and DefaultType
 * and TypeFits decide which types an address kind accepts.
 */
#include "host/engine/data_type.h"

#include <array>

#include "host/engine/ascii_case.h"

namespace kelomr {

namespace {

struct TypeInfo {
    DataType type;
    const char *name;
    int words;
};

// Rows are indexed by the enum's value, so they must stay in DataType's declaration order.
constexpr std::array<TypeInfo, 12> TYPES = {{
    {DataType::BOOL, "bool", 1},
    {DataType::INT16, "int16", 1},
    {DataType::UINT16, "uint16", 1},
    {DataType::INT32, "int32", 2},
    {DataType::UINT32, "uint32", 2},
    {DataType::INT64, "int64", 4},
    {DataType::UINT64, "uint64", 4},
    {DataType::FLOAT32, "float32", 2},
    {DataType::FLOAT64, "float64", 4},
    {DataType::BCD16, "bcd16", 1},
    {DataType::BCD32, "bcd32", 2},
    {DataType::STRING, "string", 0},
}};

const TypeInfo &Info(DataType type) {
    // Indexes the table directly, with no range check.
    return TYPES[static_cast<size_t>(type)];
}

// A timer's present value is one word: the next word is another timer's,
// so no two of them make one number.
constexpr std::array<DataType, 3> ONE_WORD_NUMBERS = {DataType::INT16, DataType::UINT16, DataType::BCD16};

bool IsOneWordNumber(DataType type) {
    for (DataType one : ONE_WORD_NUMBERS) {
        if (one == type) {
            return true;
        }
    }
    return false;
}

// Joins the kept names with ", " in table order. It returns empty when none are kept.
template <typename Keep> std::string NamesOf(Keep keep) {
    std::string names;
    for (const TypeInfo &info : TYPES) {
        if (keep(info.type)) {
            names += names.empty() ? info.name : std::string(", ") + info.name;
        }
    }
    return names;
}

} // namespace

const char *DataTypeName(DataType type) {
    return Info(type).name;
}

std::string ATypeName(DataType type) {
    // Only names starting with 'i' take "an": "an int16", "an int32", "a uint16", "a float32".
    return (Info(type).name[0] == 'i' ? "an " : "a ") + std::string(Info(type).name);
}

std::optional<DataType> ParseDataType(std::string_view name) {
    for (const TypeInfo &info : TYPES) {
        // Lowercases the input and compares it with each table name, so "Float32" and "FLOAT32"
        // both parse.
        if (LowerAscii(name) == info.name) {
            return info.type;
        }
    }
    return std::nullopt;
}

std::string DataTypeNames() {
    return NamesOf([](DataType) { return true; });
}

const char *WordOrderName(WordOrder order) {
    return order == WordOrder::LOW_FIRST ? "low-first" : "high-first";
}

std::optional<WordOrder> ParseWordOrder(std::string_view name) {
    // Accepts exactly "low-first" or "high-first", in any letter case.
    for (WordOrder order : {WordOrder::LOW_FIRST, WordOrder::HIGH_FIRST}) {
        if (LowerAscii(name) == WordOrderName(order)) {
            return order;
        }
    }
    return std::nullopt;
}

const char *AddressKindName(AddressKind kind) {
    switch (kind) {
    case AddressKind::WORD:
        return "word";
    case AddressKind::BIT:
        return "bit";
    case AddressKind::TIMER_FLAG:
        return "timer/counter flag";
    case AddressKind::TIMER_VALUE:
        return "timer/counter present value";
    case AddressKind::FLOAT:
        return "F float";
    case AddressKind::BCD:
        return "B BCD number";
    case AddressKind::TEXT:
        return "S text";
    }
    // Reached only for a value outside the enumerators.
    return "word";
}

int WordsOf(DataType type) {
    return Info(type).words;
}

bool IsMultiWord(DataType type) {
    return WordsOf(type) > 1;
}

bool IsNumeric(DataType type) {
    return type != DataType::BOOL && type != DataType::STRING;
}

DataType DefaultType(AddressKind kind) {
    switch (kind) {
    case AddressKind::BIT:
    case AddressKind::TIMER_FLAG:
        return DataType::BOOL;
    case AddressKind::FLOAT:
        return DataType::FLOAT32;
    case AddressKind::BCD:
        return DataType::BCD32;
    case AddressKind::TEXT:
        return DataType::STRING;
    default:
        // WORD and TIMER_VALUE default to uint16.
        return DataType::UINT16;
    }
}

// A plain word takes any numeric type, including two- and four-word ones, and a timer value takes
// only one-word numbers. Every other kind takes only its default type. For example, FLOAT accepts
// float32 but not float64, and TEXT accepts only string.
bool TypeFits(DataType type, AddressKind kind) {
    switch (kind) {
    case AddressKind::WORD:
        return IsNumeric(type);
    case AddressKind::TIMER_VALUE:
        return IsOneWordNumber(type);
    default:
        return type == DefaultType(kind);
    }
}

std::string FittingTypeNames(AddressKind kind) {
    // For TIMER_VALUE this gives "int16, uint16, bcd16"; for FLOAT it gives "float32".
    return NamesOf([kind](DataType type) { return TypeFits(type, kind); });
}

} // namespace kelomr
