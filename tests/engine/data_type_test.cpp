// Which types each kind of address takes and which it reads without a type:
// a wrong entry here lets a tag file read a bit as a float or a timer's
// value as half of a double word.
#include <gtest/gtest.h>

#include "host/engine/data_type.h"

namespace kelomr {
namespace {

// For each kind of address, the exact comma-separated list FittingTypeNames gives and the type
// taken when none is named; the order of the list is part of what is checked.
TEST(DataTypes, EachKindOfAddressTakesItsTypesAndDefault) {
    struct Case {
        AddressKind kind;
        const char *fitting;
        DataType byDefault;
    } cases[] = {
        {AddressKind::WORD, "int16, uint16, int32, uint32, int64, uint64, float32, float64, bcd16, bcd32",
         DataType::UINT16},
        {AddressKind::BIT, "bool", DataType::BOOL},
        {AddressKind::TIMER_FLAG, "bool", DataType::BOOL},
        {AddressKind::TIMER_VALUE, "int16, uint16, bcd16", DataType::UINT16},
        {AddressKind::FLOAT, "float32", DataType::FLOAT32},
        {AddressKind::BCD, "bcd32", DataType::BCD32},
        {AddressKind::TEXT, "string", DataType::STRING},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FittingTypeNames(c.kind), c.fitting) << AddressKindName(c.kind);
        EXPECT_EQ(DefaultType(c.kind), c.byDefault) << AddressKindName(c.kind);
        // Each default must also be one of the types its own kind takes.
        EXPECT_TRUE(TypeFits(DefaultType(c.kind), c.kind)) << AddressKindName(c.kind);
    }
}

// Type names parse whatever their case; each type's size is counted in 16-bit words, 2 for 32
// bits, 4 for 64 bits and 0 for string.
TEST(DataTypes, NamesReadInAnyCaseAndWordsPerType) {
    struct Case {
        const char *name;
        DataType type;
        int words;
    } cases[] = {
        {"bool", DataType::BOOL, 1},     {"INT16", DataType::INT16, 1},     {"uint16", DataType::UINT16, 1},
        {"Int32", DataType::INT32, 2},   {"uint32", DataType::UINT32, 2},   {"int64", DataType::INT64, 4},
        {"uint64", DataType::UINT64, 4}, {"Float32", DataType::FLOAT32, 2}, {"float64", DataType::FLOAT64, 4},
        {"bcd16", DataType::BCD16, 1},   {"BCD32", DataType::BCD32, 2},     {"string", DataType::STRING, 0},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(ParseDataType(c.name), c.type) << c.name;
        EXPECT_EQ(WordsOf(c.type), c.words) << c.name;
    }
    // Names are neither trimmed nor completed: a trailing space, a name without its width such as
    // float or int, and other names are refused.
    for (const char *wrong : {"", "float", "int", "uint16 ", "real", "word"}) {
        EXPECT_FALSE(ParseDataType(wrong).has_value()) << wrong;
    }
    // Word orders also parse whatever their case; a byte-order name is not taken for one.
    EXPECT_EQ(ParseWordOrder("High-First"), WordOrder::HIGH_FIRST);
    EXPECT_EQ(ParseWordOrder("low-first"), WordOrder::LOW_FIRST);
    EXPECT_FALSE(ParseWordOrder("big-endian").has_value());
}

} // namespace
} // namespace kelomr
