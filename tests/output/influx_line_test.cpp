// kelomr's InfluxDB lines read back by a line-protocol reader of the test's
// own: every reading, hostile names, units and texts included, must parse
// to the same measurement, tags, field and time, with the field type the
// tag's type gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "host/cli/output/influx_line.h"
#include "host/engine/utf8.h"
#include "tests/output/line_protocol.h"

namespace kelomr {
namespace {

using linetest::FieldValue;
using linetest::ParseLine;
using linetest::Point;

// One row of the table: the reading given to InfluxLine, the one field key its line must carry
// (`value` for a stored value, `error` for a failed reading or one that cannot be stored), and
// what that field must parse back to, variant alternative included.
struct ReadingCase {
    const char *title;
    InfluxReading reading;
    const char *field; // value or error
    FieldValue expected;
};

// googletest prints a failing parameter through this, so a failure shows the row's title.
void PrintTo(const ReadingCase &c, std::ostream *out) {
    *out << c.title;
}

// Every reading here is of station 1, which the test expects back as the tag value `01`. The time
// keeps digits down to the nanosecond, so the line must carry it as an exact integer.
InfluxReading Reading(TypedValue value, std::string name = "line1/oven/temperature", std::string unit = "") {
    return InfluxReading{std::move(name), 1, std::move(unit), std::move(value), "", 1718000000123456789};
}

// No value but an error text, with a unit, so the unit tag is still expected on a failed reading.
InfluxReading Failed(std::string error) {
    return InfluxReading{"line1/oven/temperature", 1, "degC", std::nullopt, std::move(error), 1718000000123456789};
}

class InfluxLineTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(InfluxLineTest, ParsesBackToTheSameReading) {
    const ReadingCase &c = GetParam();
    std::string line = InfluxLine(c.reading);
    // Checked before parsing: the line must be valid UTF-8 even when a text carries other bytes,
    // which the table expects as escapes such as `\xB0`.
    ASSERT_TRUE(IsWellFormedUtf8(line)) << line;
    Point point;
    std::string why;
    ASSERT_TRUE(ParseLine(line, &point, &why)) << why << "\n" << line;
    EXPECT_EQ(point.measurement, "kelomr");

    // A key written twice collapses in the map, so a smaller map shows the duplicate.
    std::map<std::string, std::string> tags(point.tags.begin(), point.tags.end());
    EXPECT_EQ(tags.size(), point.tags.size()) << "a tag key twice: " << line;
    EXPECT_EQ(tags["name"], c.reading.name) << line;
    EXPECT_EQ(tags["station"], "01") << line;
    if (c.reading.unit.empty()) {
        EXPECT_EQ(tags.count("unit"), 0u) << "an empty tag value is not line protocol: " << line;
    } else {
        EXPECT_EQ(tags["unit"], c.reading.unit) << line;
    }

    ASSERT_EQ(point.fields.size(), 1u) << line;
    EXPECT_EQ(point.fields[0].first, c.field) << line;
    // FieldValue compares the variant alternative as well as the value: 10.0 must come back as a
    // double, not an int64, and uint64 0 must keep its `u` rather than read as int64 0.
    EXPECT_EQ(point.fields[0].second, c.expected) << line;
    EXPECT_TRUE(point.hasTime);
    EXPECT_EQ(point.time, 1718000000123456789);
}

// The extremes of the integer types: the lowest int64 has no positive counterpart, and the highest
// uint64 is beyond int64, so it can only come back as unsigned.
constexpr int64_t INT64_LOWEST = std::numeric_limits<int64_t>::min();
constexpr uint64_t UINT64_HIGHEST = std::numeric_limits<uint64_t>::max();

// The float32 row expects 0.1 back although 0.1F widened to double is 0.10000000149011612, and the
// scaled row expects 21.5 from 21.500000000000004. The precision given to TypedValue::Real must
// therefore shorten the printed digits.
INSTANTIATE_TEST_SUITE_P(
    Values, InfluxLineTest,
    ::testing::Values(
        ReadingCase{"float with a unit", Reading(TypedValue::Real(21.5), "line1/oven/temperature", "degC"), "value",
                    21.5},
        ReadingCase{"an integral float stays a float", Reading(TypedValue::Real(10)), "value", 10.0},
        ReadingCase{"a float32's digits", Reading(TypedValue::Real(0.1F, RealPrecision::SINGLE)), "value", 0.1},
        ReadingCase{"a scaled value's digits", Reading(TypedValue::Real(21.500000000000004, RealPrecision::SCALED)),
                    "value", 21.5},
        ReadingCase{"huge float", Reading(TypedValue::Real(1e300)), "value", 1e300},
        ReadingCase{"tiny float", Reading(TypedValue::Real(5e-324)), "value", 5e-324},
        ReadingCase{"negative zero", Reading(TypedValue::Real(-0.0)), "value", -0.0},
        ReadingCase{"int64 lowest", Reading(TypedValue::Signed(INT64_LOWEST)), "value", INT64_LOWEST},
        ReadingCase{"small integer", Reading(TypedValue::Signed(42)), "value", int64_t{42}},
        ReadingCase{"uint64 above int64", Reading(TypedValue::Unsigned(UINT64_HIGHEST)), "value", UINT64_HIGHEST},
        ReadingCase{"uint64 small stays unsigned", Reading(TypedValue::Unsigned(0)), "value", uint64_t{0}},
        ReadingCase{"true", Reading(TypedValue::Bool(true)), "value", true},
        ReadingCase{"false", Reading(TypedValue::Bool(false)), "value", false},
        ReadingCase{"string with quotes and backslashes", Reading(TypedValue::Text("he said \"hi\" \\o/ \\")), "value",
                    std::string("he said \"hi\" \\o/ \\")},
        ReadingCase{"empty string", Reading(TypedValue::Text("")), "value", std::string()},
        ReadingCase{"string with commas, spaces, equals", Reading(TypedValue::Text("a=1, b=2")), "value",
                    std::string("a=1, b=2")},
        ReadingCase{"control characters as escapes", Reading(TypedValue::Text("line\nbreak\ttab\x01")), "value",
                    std::string("line\\nbreak\\ttab\\x01")},
        ReadingCase{"bytes that are not UTF-8",
                    Reading(TypedValue::Text("\xB0"
                                             "C")),
                    "value", std::string("\\xB0C")},
        ReadingCase{"UTF-8 kept", Reading(TypedValue::Text("Ofen 1 °C")), "value", std::string("Ofen 1 °C")},
        ReadingCase{"NaN cannot be stored", Reading(TypedValue::Real(std::nan(""))), "error",
                    std::string("the value is nan, which InfluxDB cannot store")},
        ReadingCase{"failed reading", Failed("no answer: \"0.10.0\" \\ timed out"), "error",
                    std::string("no answer: \"0.10.0\" \\ timed out")},
        ReadingCase{"hostile unit", Reading(TypedValue::Signed(1), "a", "m, s=°C x\\"), "value", int64_t{1}},
        ReadingCase{"hostile name", Reading(TypedValue::Signed(1), "01DM00100:4,x=y z\\"), "value", int64_t{1}},
        ReadingCase{"a tag text as name", Reading(TypedValue::Signed(1), "01DM00100"), "value", int64_t{1}}));

TEST(InfluxLine, OneReadingAsTelegrafExpectsIt) {
    // Station 7 shows the zero padding to two digits, and the exact text fixes the tag order:
    // name, station, unit.
    InfluxReading reading{"line1/oven/temperature", 7, "degC", TypedValue::Real(21.5), "", 1718000000000000000};
    EXPECT_EQ(InfluxLine(reading),
              "kelomr,name=line1/oven/temperature,station=07,unit=degC value=21.5 1718000000000000000");
    // With the value gone, the line carries a quoted `error` field in place of `value`.
    reading.value.reset();
    reading.error = "RC_LINK_ERROR: no answer";
    EXPECT_EQ(InfluxLine(reading),
              "kelomr,name=line1/oven/temperature,station=07,unit=degC error=\"RC_LINK_ERROR: no answer\" "
              "1718000000000000000");
}

// The reader must refuse what line protocol refuses, or the table above
// proves nothing.
TEST(LineProtocolReader, RefusesLinesThatAreNotLineProtocol) {
    for (const char *line : {
             "kelomr,name=a b value=1 1",    // a space in a tag value
             "kelomr,name=a=b value=1 1",    // an equals sign in a tag value
             "kelomr,name= value=1 1",       // an empty tag value
             "kelomr,name=a value=abc 1",    // a string without quotes
             "kelomr,name=a value=1.5i 1",   // a fraction as an integer
             "kelomr,name=a value=-1u 1",    // a negative unsigned integer
             "kelomr,name=a value=nan 1",    // not a number
             "kelomr,name=a value=\"open 1", // a string never closed
             "kelomr,name=a value=1 1 2",    // two timestamps
             "kelomr,name=a value=1\n 1",    // a line break
             "kelomr,name=a  value=1 1",     // an empty field key
         }) {
        Point point;
        std::string why;
        // Only the refusal is checked here, not the reason text.
        EXPECT_FALSE(ParseLine(line, &point, &why)) << line;
    }
}

} // namespace
} // namespace kelomr
