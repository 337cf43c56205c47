// A tag's words to its value and back, by type, word order and scaling: the
// words in the order the controller holds them, BCD digits checked, the
// full 64-bit ranges exact, writes rounded and refused outside the range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "host/engine/typed_codec.h"

namespace kelomr {
namespace {

using Words = std::vector<uint16_t>;
// The LOW word order puts the least significant word first. For example, {0x0000, 0x8000} reads as
// an int32 of -2147483648.
constexpr WordOrder LOW = WordOrder::LOW_FIRST;
constexpr WordOrder HIGH = WordOrder::HIGH_FIRST;

// Scale defaults to 1 and offset to 0, so an unscaled case reads the raw value exactly. The value
// shown is raw × scale + offset: an int16 0xFFFF with scale 0.1 and offset 100 is -1 × 0.1 + 100 =
// 99.9.
Conversion Of(DataType type, WordOrder order = LOW, double scale = 1, double offset = 0) {
    return Conversion{type, order, Scaling{scale, offset}};
}

struct DecodeCase {
    const char *title;
    Conversion conversion;
    Words words;
    const char *text; // the value's plain text, or what the refusal says
    // Defaults to false, so a successful case lists only its title, conversion, words and text.
    bool refused = false;
};

// Lets gtest name a failing parameter by its title.
void PrintTo(const DecodeCase &c, std::ostream *out) {
    *out << c.title;
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, PutsTheWordsTogetherInTheRowsOrder) {
    const DecodeCase &c = GetParam();
    TypedValue value;
    std::string why;
    // why is filled only on a refusal; value is read only when the decode succeeds.
    bool decoded = DecodeWords(c.conversion, c.words, &value, &why);
    // ASSERT stops a case whose outcome differs, so the comparison below never prints an unset
    // value.
    ASSERT_EQ(decoded, !c.refused) << why;
    EXPECT_EQ(c.refused ? why : PlainText(value), c.text);
}

// As a worked case, HIGH with {1, 2, 3, 4} gives 0x0001000200030004 = 2^48 + 2·2^32 + 3·2^16 + 4 =
// 281483566841860. Floats print the shortest digits that give back the same float, so 0.1 stays
// "0.1" and a scaled float32 of 21.5 × 0.1 prints "2.15". A BOOL reads both 1 and 0x00FF as "1". A
// BCD refusal lists the words in the order they were given, and a short input names its count
// against the type's width.
INSTANTIATE_TEST_SUITE_P(
    Types, DecodeTest,
    ::testing::Values(
        DecodeCase{"int16 negative", Of(DataType::INT16), {0xFFFF}, "-1"},
        DecodeCase{"uint16 top", Of(DataType::UINT16), {0xFFFF}, "65535"},
        DecodeCase{"int32 low-first", Of(DataType::INT32), {0x0000, 0x8000}, "-2147483648"},
        DecodeCase{"int32 high-first", Of(DataType::INT32, HIGH), {0x8000, 0x0000}, "-2147483648"},
        DecodeCase{"uint32 low-first", Of(DataType::UINT32), {0x5678, 0x1234}, "305419896"},
        DecodeCase{"uint32 high-first", Of(DataType::UINT32, HIGH), {0x1234, 0x5678}, "305419896"},
        DecodeCase{"int64 lowest", Of(DataType::INT64), {0, 0, 0, 0x8000}, "-9223372036854775808"},
        DecodeCase{"int64 highest", Of(DataType::INT64), {0xFFFF, 0xFFFF, 0xFFFF, 0x7FFF}, "9223372036854775807"},
        DecodeCase{
            "int64 high-first: word 0 most significant", Of(DataType::INT64, HIGH), {1, 2, 3, 4}, "281483566841860"},
        DecodeCase{
            "uint64 highest exact", Of(DataType::UINT64), {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, "18446744073709551615"},
        DecodeCase{"float32 as the driver lays out F", Of(DataType::FLOAT32), {0x0000, 0x4120}, "10"},
        DecodeCase{"float32 high-first", Of(DataType::FLOAT32, HIGH), {0x4120, 0x0000}, "10"},
        DecodeCase{"float32 shows a float's digits", Of(DataType::FLOAT32), {0xCCCD, 0x3DCC}, "0.1"},
        DecodeCase{"float32 NaN", Of(DataType::FLOAT32), {0x0000, 0x7FC0}, "nan"},
        DecodeCase{"float64", Of(DataType::FLOAT64), {0x999A, 0x9999, 0x9999, 0x3FB9}, "0.1"},
        DecodeCase{"bcd16", Of(DataType::BCD16), {0x1234}, "1234"},
        DecodeCase{"bcd32 low four digits first, as B", Of(DataType::BCD32), {0x5678, 0x1234}, "12345678"},
        DecodeCase{"bcd32 high-first", Of(DataType::BCD32, HIGH), {0x1234, 0x5678}, "12345678"},
        DecodeCase{
            "bcd16 digit above 9", Of(DataType::BCD16), {0x12A4}, "not BCD: the words 12A4 hold a digit above 9", true},
        DecodeCase{"bcd32 digit above 9 names the words first first",
                   Of(DataType::BCD32),
                   {0xAB34, 0x0012},
                   "not BCD: the words AB34 0012 hold a digit above 9",
                   true},
        DecodeCase{"bool from a bit", Of(DataType::BOOL), {1}, "1"},
        DecodeCase{"bool from a timer flag's status byte", Of(DataType::BOOL), {0x00FF}, "1"},
        DecodeCase{"bool off", Of(DataType::BOOL), {0}, "0"},
        DecodeCase{"scaled by a tenth, no noise", Of(DataType::INT16, LOW, 0.1), {215}, "21.5"},
        DecodeCase{"scale and offset", Of(DataType::INT16, LOW, 0.1, 100), {0xFFFF}, "99.9"},
        DecodeCase{"offset alone", Of(DataType::UINT16, LOW, 1, -273.15), {300}, "26.85"},
        DecodeCase{"scaled float32 keeps a float's digits", Of(DataType::FLOAT32, LOW, 0.1), {0x0000, 0x41AC}, "2.15"},
        DecodeCase{"too few words", Of(DataType::INT32), {1}, "1 word for an int32, which takes 2", true}));

// A null refusal means the write must succeed with exactly these words; otherwise the words are
// ignored and only the reason is checked.
struct EncodeCase {
    const char *title;
    Conversion conversion;
    TypedValue value;
    Words words;
    const char *refusal = nullptr; // part of the reason, for refusals
};

void PrintTo(const EncodeCase &c, std::ostream *out) {
    *out << c.title;
}

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, WritesTheNearestRawValueOrSaysTheRange) {
    const EncodeCase &c = GetParam();
    Words words;
    std::string why;
    bool encoded = EncodeWords(c.conversion, c.value, &words, &why);
    // The expected outcome follows from refusal alone; the stream shows why when it differs.
    ASSERT_EQ(encoded, c.refusal == nullptr) << why;
    if (c.refusal != nullptr) {
        EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    } else {
        EXPECT_EQ(words, c.words);
    }
}

// These constants are the 64-bit extremes. They are passed as Signed and Unsigned so they reach
// the encoder exactly, never through a double that could not hold them.
constexpr int64_t INT64_LOWEST = std::numeric_limits<int64_t>::min();
constexpr uint64_t UINT64_HIGHEST = std::numeric_limits<uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Types, EncodeTest,
    ::testing::Values(
        EncodeCase{"uint16 top", Of(DataType::UINT16), TypedValue::Signed(65535), {0xFFFF}},
        EncodeCase{"uint16 above", Of(DataType::UINT16), TypedValue::Signed(65536), {}, "holds 0 to 65535"},
        EncodeCase{"uint16 below", Of(DataType::UINT16), TypedValue::Signed(-1), {}, "holds 0 to 65535"},
        EncodeCase{"int16 lowest", Of(DataType::INT16), TypedValue::Signed(-32768), {0x8000}},
        EncodeCase{"int16 above", Of(DataType::INT16), TypedValue::Signed(32768), {}, "-32768 to 32767"},
        EncodeCase{"int64 lowest exact", Of(DataType::INT64), TypedValue::Signed(INT64_LOWEST), {0, 0, 0, 0x8000}},
        EncodeCase{"uint64 highest exact",
                   Of(DataType::UINT64),
                   TypedValue::Unsigned(UINT64_HIGHEST),
                   {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        EncodeCase{"uint64 one below 2^64 as a double is 2^64",
                   Of(DataType::UINT64),
                   TypedValue::Real(1.8446744073709552e19),
                   {},
                   "does not fit"},
        EncodeCase{
            "int64 from above its range", Of(DataType::INT64), TypedValue::Unsigned(1ULL << 63), {}, "does not fit"},
        EncodeCase{"uint32 high-first", Of(DataType::UINT32, HIGH), TypedValue::Signed(0x12345678), {0x1234, 0x5678}},
        EncodeCase{"int32 low-first negative", Of(DataType::INT32), TypedValue::Signed(-2), {0xFFFE, 0xFFFF}},
        EncodeCase{"a half rounds away from zero", Of(DataType::INT16, LOW, 0.1), TypedValue::Real(21.55), {216}},
        EncodeCase{"to the nearest", Of(DataType::INT16, LOW, 0.1), TypedValue::Real(21.54), {215}},
        EncodeCase{"an unscaled fraction rounds too", Of(DataType::UINT16), TypedValue::Real(2.5), {3}},
        EncodeCase{"range in engineering units",
                   Of(DataType::UINT16, LOW, 0.1),
                   TypedValue::Real(6553.6),
                   {},
                   "6553.6 does not fit: a uint16 with scale 0.1 holds 0 to 6553.5"},
        EncodeCase{"range with an offset",
                   Of(DataType::INT16, LOW, 1, -273.15),
                   TypedValue::Signed(40000),
                   {},
                   "40000 does not fit: an int16 with offset -273.15 holds -33041.15 to 32493.85"},
        EncodeCase{"offset inverted", Of(DataType::UINT16, LOW, 1, -273.15), TypedValue::Real(26.85), {300}},
        EncodeCase{"negative scale", Of(DataType::INT16, LOW, -1), TypedValue::Signed(5), {0xFFFB}},
        EncodeCase{"float32 as F", Of(DataType::FLOAT32), TypedValue::Signed(10), {0x0000, 0x4120}},
        EncodeCase{"float32 high-first", Of(DataType::FLOAT32, HIGH), TypedValue::Real(10), {0x4120, 0x0000}},
        EncodeCase{
            "float32 largest as printed", Of(DataType::FLOAT32), TypedValue::Real(3.4028235e38), {0xFFFF, 0x7F7F}},
        EncodeCase{"float32 beyond a float", Of(DataType::FLOAT32), TypedValue::Real(1e39), {}, "3.4028235e+38"},
        EncodeCase{"float64", Of(DataType::FLOAT64), TypedValue::Real(0.1), {0x999A, 0x9999, 0x9999, 0x3FB9}},
        EncodeCase{"NaN is never written",
                   Of(DataType::FLOAT32),
                   TypedValue::Real(std::nan("")),
                   {},
                   "not a number that can be written"},
        EncodeCase{"infinity is never written",
                   Of(DataType::INT32, LOW, 0.5),
                   TypedValue::Real(std::numeric_limits<double>::infinity()),
                   {},
                   "not a number that can be written"},
        EncodeCase{"bcd16", Of(DataType::BCD16), TypedValue::Signed(1234), {0x1234}},
        EncodeCase{"bcd16 above", Of(DataType::BCD16), TypedValue::Signed(10000), {}, "0 to 9999"},
        EncodeCase{"bcd32 low four digits first", Of(DataType::BCD32), TypedValue::Signed(12345678), {0x5678, 0x1234}},
        EncodeCase{"bcd32 nine digits refused, not cut",
                   Of(DataType::BCD32),
                   TypedValue::Signed(123456789),
                   {},
                   "0 to 99999999"},
        EncodeCase{"bool", Of(DataType::BOOL), TypedValue::Bool(true), {1}},
        EncodeCase{"bool from 0", Of(DataType::BOOL), TypedValue::Signed(0), {0}},
        EncodeCase{"bool from 2", Of(DataType::BOOL), TypedValue::Signed(2), {}, "not a bool"},
        EncodeCase{"a number type takes no text", Of(DataType::INT16), TypedValue::Text("5"), {}, "takes a number"},
        EncodeCase{"a number type takes no bool", Of(DataType::INT16), TypedValue::Bool(true), {}, "takes a number"}));

// What a read gives, a write of it puts back word for word: the scaling
// and the order must invert exactly.
TEST(TypedCodec, ReadValuesWriteBackTheSameWords) {
    // Most conversions carry a scale or offset. The round trip therefore checks that a write
    // divides out exactly what a read applied, for both word orders.
    const Conversion conversions[] = {
        Of(DataType::INT16, LOW, 0.1, -40),
        Of(DataType::UINT16, LOW, 0.01),
        Of(DataType::INT32, HIGH, 0.001, 5),
        Of(DataType::UINT32, LOW, 2.5),
        Of(DataType::INT64),
        Of(DataType::UINT64, HIGH),
        Of(DataType::FLOAT32, HIGH, 0.1),
        Of(DataType::FLOAT64, HIGH),
        Of(DataType::BCD16, LOW, 0.1),
        Of(DataType::BCD32, HIGH),
    };
    // Four words cover the widest types. Each sample is cut to the type's width below, so narrower
    // types use only the leading words.
    const Words samples[] = {{0x0000, 0x0000, 0x0000, 0x0000},
                             {0x1234, 0x5678, 0x0999, 0x4009},
                             {0x9999, 0x9999, 0x0000, 0x0000},
                             {0x0001, 0x8000, 0x7FFF, 0xFFFF}};
    for (const Conversion &conversion : conversions) {
        for (const Words &sample : samples) {
            // WordsOf gives the word count of the type, at most four here.
            Words words(sample.begin(), sample.begin() + WordsOf(conversion.type));
            TypedValue value;
            std::string why;
            std::optional<double> number;
            // Samples that do not decode, or whose number is not finite, are skipped, because the
            // encoder refuses them. A value that AsReal cannot turn into a number still goes on to
            // be written.
            if (!DecodeWords(conversion, words, &value, &why) ||
                ((number = AsReal(value)) && !std::isfinite(*number))) {
                continue; // not BCD, or a NaN, which is never written
            }
            Words written;
            // The stream names the type and value, so a refusal here identifies which sample
            // failed to invert.
            ASSERT_TRUE(EncodeWords(conversion, value, &written, &why))
                << DataTypeName(conversion.type) << " " << PlainText(value) << ": " << why;
            // As a worked case, INT16 with scale 0.1 and offset -40 reads raw 0x1234 = 4660 as
            // 4660 × 0.1 - 40 = 426. Writing 426 must then give 4660 again.
            EXPECT_EQ(written, words) << DataTypeName(conversion.type) << " " << PlainText(value);
        }
    }
}

// The encoder pads a short text to the length with zero bytes. The decoder drops the padding, so
// all zeros decode as the empty text. A text longer than the length is refused with both counts,
// and a number is refused as text.
TEST(TypedCodec, TextsArePaddedToTheirLengthAndReadWithoutThePadding) {
    std::string bytes;
    std::string why;
    ASSERT_TRUE(EncodeText(TypedValue::Text("AB"), 4, &bytes, &why));
    EXPECT_EQ(bytes, std::string("AB\0\0", 4));
    EXPECT_EQ(DecodeText(bytes), TypedValue::Text("AB"));
    EXPECT_EQ(DecodeText(std::string(4, '\0')), TypedValue::Text(""));
    EXPECT_FALSE(EncodeText(TypedValue::Text("ABCDE"), 4, &bytes, &why));
    EXPECT_EQ(why, "the text has 5 bytes; the tag holds 4 characters");
    EXPECT_FALSE(EncodeText(TypedValue::Signed(5), 4, &bytes, &why));
}

} // namespace
} // namespace kelomr
