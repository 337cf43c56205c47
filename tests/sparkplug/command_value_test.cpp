// Values of commands read as the data type their metric was born with,
// however the host put them on the wire, and refused when they do not fit.
#include <gtest/gtest.h>

#include <limits>

#include "host/sparkplug/command_value.h"

namespace sparkplugtest {
namespace {

using namespace kelomr::sparkplug;
using Field = WireValue::Field;

// One row of a table: the birth type to read as, which wire field the host filled, the raw integer
// bits or the floating number held there, and the datatype code the host named, if any.
struct ValueCase {
    const char *what;
    DataType type;
    Field field;
    // Integer fields hold unsigned bits: in int_value a sign-extended Int8 -1 shows as 0xFFFFFFFF
    // (32 bits), while in long_value -1 is all 64 bits set.
    uint64_t bits;
    double number;
    // When set, this code is how the host meant the bits; the rows below use 1, 4, 5, 7 and 8,
    // labelled by the type each stands for.
    std::optional<uint32_t> hostType;
    // Null: refused.
    Value expected;
};

// Sets only the value fields and the optional datatype; the name is a fixed "m" and isNull keeps
// its default, so each case tests the reading of the value alone.
ReceivedMetric Carrying(Field field, uint64_t bits, double number, std::optional<uint32_t> hostType) {
    ReceivedMetric metric;
    metric.name = "m";
    metric.value.field = field;
    metric.value.bits = bits;
    metric.value.number = number;
    metric.datatype = hostType;
    return metric;
}

// The reason of a refusal; empty when the value was taken.
std::string Check(const ValueCase &c) {
    // Labels any failure with the row's text, so a failing row in a long table is found at once.
    SCOPED_TRACE(c.what);
    Value value;
    std::string why;
    const bool accepted = ValueAs(c.type, Carrying(c.field, c.bits, c.number, c.hostType), &value, &why);
    // A row expects acceptance exactly when its expected Value is not monostate; the reason is
    // streamed so an unexpected refusal shows why it happened.
    EXPECT_EQ(accepted, !std::holds_alternative<std::monostate>(c.expected)) << why;
    if (accepted) {
        EXPECT_EQ(value, c.expected);
        return "";
    }
    // Every refusal must carry a reason; callers may check its content as well.
    EXPECT_FALSE(why.empty());
    return why;
}

// Int8 -1 is accepted both narrow (0xFF) and sign-extended to 32 bits (0xFFFFFFFF), but 256 and
// 0xFFFFFF7F (-129) fit neither form and are refused. 40000 in int_value for Int16 becomes -25536
// (40000 - 65536), while the same 40000 in long_value is refused. A named host datatype changes
// the reading: 0xFF is -1 if sent as Int8 but 255 if sent as UInt8.
TEST(CommandValue, IntegersAreReadAsTheBirthTypeNarrowOrSignExtended) {
    // All 64 bits set: -1 for the signed types read from long_value, the top value for UInt64.
    const uint64_t most = std::numeric_limits<uint64_t>::max();
    // A default Value holds monostate, which Check treats as a refusal.
    const Value refused;
    const ValueCase cases[] = {
        {"Int8 -1 sign-extended", DataType::INT8, Field::INT, 0xFFFFFFFF, 0, {}, int64_t{-1}},
        {"Int8 -1 narrow", DataType::INT8, Field::INT, 0xFF, 0, {}, int64_t{-1}},
        {"Int8 -128 narrow", DataType::INT8, Field::INT, 0x80, 0, {}, int64_t{-128}},
        {"Int8 127", DataType::INT8, Field::INT, 127, 0, {}, int64_t{127}},
        {"Int8 from 256", DataType::INT8, Field::INT, 256, 0, {}, refused},
        {"Int8 from -129", DataType::INT8, Field::INT, 0xFFFFFF7F, 0, {}, refused},
        {"Int16 -2 narrow", DataType::INT16, Field::INT, 0xFFFE, 0, {}, int64_t{-2}},
        {"Int16 -32768", DataType::INT16, Field::INT, 0xFFFF8000, 0, {}, int64_t{-32768}},
        {"Int16 from 65536", DataType::INT16, Field::INT, 0x10000, 0, {}, refused},
        {"Int16 40000 in int_value, cast", DataType::INT16, Field::INT, 40000, 0, {}, int64_t{-25536}},
        {"Int16 from 40000 in long_value", DataType::INT16, Field::LONG, 40000, 0, {}, refused},
        {"Int32 in long_value", DataType::INT32, Field::LONG, most, 0, {}, int64_t{-1}},
        {"Int32 lowest", DataType::INT32, Field::INT, 0x80000000, 0, {}, int64_t{-2147483647 - 1}},
        {"Int32 from 2^32 in long_value", DataType::INT32, Field::LONG, uint64_t{1} << 32, 0, {}, refused},
        {"Int64 -2", DataType::INT64, Field::LONG, most - 1, 0, {}, int64_t{-2}},
        {"Int64 from int_value", DataType::INT64, Field::INT, 0xFFFFFFFF, 0, {}, int64_t{-1}},
        {"UInt8 255", DataType::UINT8, Field::INT, 255, 0, {}, uint64_t{255}},
        {"UInt8 from 256", DataType::UINT8, Field::INT, 256, 0, {}, refused},
        {"UInt16 from -1", DataType::UINT16, Field::INT, 0xFFFFFFFF, 0, {}, refused},
        {"UInt32 in int_value", DataType::UINT32, Field::INT, 0xFFFFFFFF, 0, {}, uint64_t{0xFFFFFFFF}},
        {"UInt32 in long_value", DataType::UINT32, Field::LONG, 4000000000, 0, {}, uint64_t{4000000000}},
        {"UInt32 from 2^32", DataType::UINT32, Field::LONG, uint64_t{1} << 32, 0, {}, refused},
        {"UInt64 most", DataType::UINT64, Field::LONG, most, 0, {}, most},
        {"DateTime", DataType::DATETIME, Field::LONG, 1700000000000, 0, {}, uint64_t{1700000000000}},
        // The datatype a host names says how it meant the bits.
        {"Int16 sent as Int8 0xFF", DataType::INT16, Field::INT, 0xFF, 0, 1, int64_t{-1}},
        {"Int16 sent as UInt8 0xFF", DataType::INT16, Field::INT, 0xFF, 0, 5, int64_t{255}},
        {"Int32 sent as UInt32 0xFFFFFFFF", DataType::INT32, Field::INT, 0xFFFFFFFF, 0, 7, refused},
        {"UInt64 sent as Int64 -1", DataType::UINT64, Field::LONG, most, 0, 4, refused},
        {"Int64 sent as UInt64 2^63", DataType::INT64, Field::LONG, uint64_t{1} << 63, 0, 8, refused},
    };
    // Besides the verdict, each refusal's reason must contain the birth type's name from
    // DataTypeName, so a log says what the value failed to be.
    for (const ValueCase &c : cases) {
        const std::string why = Check(c);
        EXPECT_TRUE(why.empty() || why.find(DataTypeName(c.type)) != std::string::npos) << why;
    }
}

// Float takes float_value or double_value, but 1e39 is beyond float's range of about 3.4e38 and is
// refused rather than read as infinity. Every other row pairs a type with a field that is not its
// own and expects a refusal.
TEST(CommandValue, OtherKindsTakeTheirOwnFieldsFloatsEitherWidth) {
    const Value refused;
    const ValueCase cases[] = {
        {"Float from float_value", DataType::FLOAT, Field::FLOAT, 0, 1.5, {}, 1.5f},
        {"Float from double_value", DataType::FLOAT, Field::DOUBLE, 0, 0.25, {}, 0.25f},
        {"Float from a double beyond it", DataType::FLOAT, Field::DOUBLE, 0, 1e39, {}, refused},
        {"Double from float_value", DataType::DOUBLE, Field::FLOAT, 0, -2.5, {}, -2.5},
        {"Double from int_value", DataType::DOUBLE, Field::INT, 3, 0, {}, refused},
        {"Int16 from double_value", DataType::INT16, Field::DOUBLE, 0, 3, {}, refused},
        {"Boolean from int_value", DataType::BOOLEAN, Field::INT, 1, 0, {}, refused},
        {"String from bytes_value", DataType::STRING, Field::BYTES, 0, 0, {}, refused},
        {"Int16 from a data set", DataType::INT16, Field::OTHER, 0, 0, {}, refused},
        {"Int16 without value", DataType::INT16, Field::NONE, 0, 0, {}, refused},
    };
    // Only the verdict and value are checked here; the wording of these reasons is not.
    for (const ValueCase &c : cases) {
        Check(c);
    }
    // Text is taken from the string field; the non-ASCII letters must come through unchanged.
    ReceivedMetric text = Carrying(Field::STRING, 0, 0, {});
    text.value.text = "Grüße";
    Value value;
    std::string why;
    ASSERT_TRUE(ValueAs(DataType::TEXT, text, &value, &why)) << why;
    EXPECT_EQ(value, Value(std::string("Grüße")));
    ReceivedMetric flag = Carrying(Field::BOOLEAN, 0, 0, {});
    flag.value.boolean = true;
    ASSERT_TRUE(ValueAs(DataType::BOOLEAN, flag, &value, &why)) << why;
    EXPECT_EQ(value, Value(true));
    // isNull wins over the field: the same metric with boolean true is now refused with exactly
    // this reason.
    flag.isNull = true;
    EXPECT_FALSE(ValueAs(DataType::BOOLEAN, flag, &value, &why));
    EXPECT_EQ(why, "the value is null");
}

} // namespace
} // namespace sparkplugtest
