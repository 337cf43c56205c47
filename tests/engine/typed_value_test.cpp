// The texts of typed values (no needless digits, nothing a JSON reader
// refuses), values typed for writes (exact to 64 bits), and when a value
// has moved far enough to be published again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "host/engine/typed_value.h"

namespace kelomr {
namespace {

// NaN and infinity feed all three tests; since NaN never equals itself, the deadband rows show how
// MovedBeyond treats two NaNs.
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INFINITE = std::numeric_limits<double>::infinity();
// Short names for the three precisions keep each case row on one line.
constexpr RealPrecision DOUBLE = RealPrecision::DOUBLE;
constexpr RealPrecision SINGLE = RealPrecision::SINGLE;
constexpr RealPrecision SCALED = RealPrecision::SCALED;

// The same double gives different texts by precision: 0.1 rounded to float reads "0.1" as SINGLE
// but "0.10000000149011612" as DOUBLE, and SCALED turns 21.500000000000004 into "21.5". Exponent
// form begins at 1e15 while 999999999999999 stays plain; 1e39, above the float range, still prints
// as given under SINGLE.
TEST(TypedValueText, RealsShowTheDigitsTheirPrecisionCarries) {
    struct Case {
        double value;
        RealPrecision precision;
        const char *text;
    } cases[] = {
        {0.1, DOUBLE, "0.1"},
        {static_cast<float>(0.1), SINGLE, "0.1"},
        {static_cast<float>(0.1), DOUBLE, "0.10000000149011612"},
        {21.500000000000004, SCALED, "21.5"},
        {21.500000000000004, DOUBLE, "21.500000000000004"},
        {0.30000000000000004, SCALED, "0.3"},
        {123456, SCALED, "123456"},
        {-0.0, DOUBLE, "-0"},
        {1e15, DOUBLE, "1e+15"},
        {999999999999999, DOUBLE, "999999999999999"},
        {5e-324, DOUBLE, "5e-324"},
        {3.4028234663852886e38, SINGLE, "3.4028235e+38"},
        {1e39, SINGLE, "1e+39"},
        {NOT_A_NUMBER, SINGLE, "nan"},
        {INFINITE, DOUBLE, "inf"},
        {-INFINITE, SCALED, "-inf"},
    };
    for (const Case &c : cases) {
        // Streaming c.value names the failing row, since the rows carry no names.
        EXPECT_EQ(RealText(c.value, c.precision), c.text) << c.value;
    }
}

// Booleans are 1 and 0 in plain text but true and false in JSON. NaN and infinities go bare in
// plain text and quoted in JSON, which has no literal for them. The 64-bit extremes stay exact in
// both forms. The byte 0xB0, which is not UTF-8, becomes the two UTF-8 bytes C2 B0 in JSON.
TEST(TypedValueText, PlainAndJsonFormsOfEachKind) {
    struct Case {
        TypedValue value;
        const char *plain;
        const char *json;
    } cases[] = {
        {TypedValue::Bool(true), "1", "true"},
        {TypedValue::Bool(false), "0", "false"},
        {TypedValue::Signed(std::numeric_limits<int64_t>::min()), "-9223372036854775808", "-9223372036854775808"},
        {TypedValue::Unsigned(std::numeric_limits<uint64_t>::max()), "18446744073709551615", "18446744073709551615"},
        {TypedValue::Real(21.500000000000004, SCALED), "21.5", "21.5"},
        {TypedValue::Real(10, SINGLE), "10", "10"},
        {TypedValue::Real(NOT_A_NUMBER), "nan", "\"nan\""},
        {TypedValue::Real(-INFINITE), "-inf", "\"-inf\""},
        {TypedValue::Text("Oven \"A\""), "Oven \"A\"", "\"Oven \\\"A\\\"\""},
        {TypedValue::Text("\xB0"
                          "C"),
         "\xB0"
         "C",
         "\"\xC2\xB0"
         "C\""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PlainText(c.value), c.plain);
        // dump() without an indent gives the compact text compared here.
        EXPECT_EQ(ValueJson(c.value).dump(), c.json);
    }
}

// The target type chooses the result: UINT64 max and INT64 min stay exact integers, "0x1F" for
// UINT16 yields Signed(31), and one past UINT64 max becomes a Real. BOOL takes on, off, true,
// false, 1 and 0 in any case, and STRING keeps its spaces.
TEST(TypedValueText, ValuesTypedForWrites) {
    struct Case {
        DataType type;
        const char *text;
        TypedValue value;
        // Null marks a row that must parse; otherwise it holds a part of the reason that why must
        // contain.
        const char *refusal = nullptr;
    } cases[] = {
        {DataType::UINT64, "18446744073709551615", TypedValue::Unsigned(std::numeric_limits<uint64_t>::max())},
        {DataType::INT64, "-9223372036854775808", TypedValue::Signed(std::numeric_limits<int64_t>::min())},
        {DataType::INT64, "+42", TypedValue::Signed(42)},
        {DataType::UINT16, "0x1F", TypedValue::Signed(31)},
        {DataType::FLOAT32, "21.5", TypedValue::Real(21.5)},
        {DataType::FLOAT32, "-1e-3", TypedValue::Real(-0.001)},
        {DataType::UINT64, "18446744073709551616", TypedValue::Real(18446744073709551616.0)},
        {DataType::FLOAT32, "1,5", {}, "write a point as decimal sign"},
        {DataType::FLOAT32, "nan", {}, "is not a number"},
        {DataType::FLOAT32, "1e999", {}, "beyond the range"},
        {DataType::INT16, "", {}, "no value"},
        {DataType::INT16, "12a", {}, "is not a number"},
        {DataType::BOOL, "On", TypedValue::Bool(true)},
        {DataType::BOOL, "FALSE", TypedValue::Bool(false)},
        {DataType::BOOL, "2", {}, "1, 0, true, false, on or off"},
        {DataType::STRING, " as is ", TypedValue::Text(" as is ")},
    };
    for (const Case &c : cases) {
        TypedValue value;
        std::string why;
        bool parsed = ParseValueText(c.type, c.text, &value, &why);
        // ASSERT ends the row's checks on a mismatch, so value is never compared after a refusal,
        // nor is why searched after a success.
        ASSERT_EQ(parsed, c.refusal == nullptr) << c.text << ": " << why;
        if (parsed) {
            EXPECT_EQ(value, c.value) << c.text;
        } else {
            // Only a fragment is matched, so the rest of the wording may change.
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
        }
    }
}

// The values move only when the change exceeds the deadband: 10 to 11 with deadband 1 has not
// moved, and 10 to 8 has. From INT64 min to max the step is about 1.8447e19, so 1.9e19 holds it
// and 1.8e19 does not; the difference is therefore not wrapped at 64 bits. Unsigned 5 to 3 counts
// as a step of 2.
TEST(TypedValueDeadband, MovedOnlyBeyondTheDeadband) {
    const int64_t lowest = std::numeric_limits<int64_t>::min();
    const int64_t highest = std::numeric_limits<int64_t>::max();
    struct Case {
        TypedValue before;
        TypedValue now;
        double deadband;
        // A NaN that stays NaN has not moved, while NaN to 1.0 or 1.0 to infinity has moved
        // whatever the deadband. Signed(1) to Real(1.0) has moved even with deadband 5, so a
        // change of kind alone counts.
        bool moved;
    } cases[] = {
        {TypedValue::Signed(10), TypedValue::Signed(11), 0, true},
        {TypedValue::Signed(10), TypedValue::Signed(10), 0, false},
        {TypedValue::Signed(10), TypedValue::Signed(11), 1, false},
        {TypedValue::Signed(10), TypedValue::Signed(8), 1, true},
        {TypedValue::Signed(lowest), TypedValue::Signed(highest), 1.9e19, false},
        {TypedValue::Signed(lowest), TypedValue::Signed(highest), 1.8e19, true},
        {TypedValue::Unsigned(5), TypedValue::Unsigned(3), 1.5, true},
        {TypedValue::Real(1.0), TypedValue::Real(1.4), 0.5, false},
        {TypedValue::Real(1.0), TypedValue::Real(0.4), 0.5, true},
        {TypedValue::Real(NOT_A_NUMBER), TypedValue::Real(NOT_A_NUMBER), 0, false},
        {TypedValue::Real(NOT_A_NUMBER), TypedValue::Real(1.0), 100, true},
        {TypedValue::Real(1.0), TypedValue::Real(INFINITE), 100, true},
        {TypedValue::Real(INFINITE), TypedValue::Real(INFINITE), 0, false},
        {TypedValue::Bool(false), TypedValue::Bool(true), 0, true},
        {TypedValue::Text("a"), TypedValue::Text("a"), 0, false},
        {TypedValue::Signed(1), TypedValue::Real(1.0), 5, true},
    };
    for (const Case &c : cases) {
        // The message gives both values and the deadband, so a failing row can be found.
        EXPECT_EQ(MovedBeyond(c.before, c.now, c.deadband), c.moved)
            << PlainText(c.before) << " -> " << PlainText(c.now) << " deadband " << c.deadband;
    }
}

} // namespace
} // namespace kelomr
