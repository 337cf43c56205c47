// Values as the user types and reads them: parsing by kind with its limits,
// the decimal/hex/float/text forms, and where single items and blocks lie in
// the host's value area.
#include <gtest/gtest.h>

#include <cstring>

#include "host/engine/value_codec.h"
#include "host/engine/value_format.h"
#include "host/engine/value_parse.h"

namespace kelomr {
namespace {

// Returns the float's IEEE bit pattern. memcpy is the well-defined way to read those bytes, which
// the cases compare with Value::bits.
uint32_t FloatBits(float number) {
    uint32_t bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    return bits;
}

// One row: a kind and an input, whether the input is accepted, the bits expected if it is, and a
// part of the refusal text if it is not.
struct ParseCase {
    Kind kind;
    const char *input;
    bool accepted;
    uint32_t bits;
    const char *reasonPart; // for refusals
};

// gtest names a failing parameter through PrintTo, here by kind name and input, instead of dumping
// raw bytes.
void PrintTo(const ParseCase &c, std::ostream *out) {
    *out << KindName(c.kind) << " '" << c.input << "'";
}

class ParseValueTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseValueTest, AcceptsWhatFitsAndSaysWhyNot) {
    const ParseCase &c = GetParam();
    Value value;
    std::string why;
    // The length is 8 for every kind here; ParseText below shows what a shorter length does to
    // TEXT.
    bool accepted = ParseValue(c.kind, c.input, 8, &value, &why);
    ASSERT_EQ(accepted, c.accepted) << c.input << ": " << why;
    if (c.accepted) {
        EXPECT_EQ(value.bits, c.bits) << c.input;
        EXPECT_EQ(value.kind, c.kind);
    } else {
        EXPECT_NE(why.find(c.reasonPart), std::string::npos) << why;
    }
}

// WORD takes decimal or hex with either case of prefix. Negatives down to -32768 are kept as two's
// complement, so -1 gives 0xFFFF. Values past 65535, -32768 or 0xFFFF are refused with the bound
// named. A leading space or a trailing letter is not a whole number, and 20 digits are refused
// with any reason. FLOAT refuses nan, inf and 1e39 as out of range, and "3,5" as not a number. BCD
// takes up to 8 plain digits with no sign or prefix, and its bits hold the number read in decimal.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ParseValueTest,
    ::testing::Values(
        ParseCase{Kind::WORD, "1234", true, 1234, ""}, ParseCase{Kind::WORD, "0xBEEF", true, 0xBEEF, ""},
        ParseCase{Kind::WORD, "0Xbeef", true, 0xBEEF, ""}, ParseCase{Kind::WORD, "-1", true, 0xFFFF, ""},
        ParseCase{Kind::WORD, "-32768", true, 0x8000, ""}, ParseCase{Kind::WORD, "65535", true, 0xFFFF, ""},
        ParseCase{Kind::WORD, "65536", false, 0, "65535"}, ParseCase{Kind::WORD, "-32769", false, 0, "-32768"},
        ParseCase{Kind::WORD, "0x10000", false, 0, "0xFFFF"}, ParseCase{Kind::WORD, "12a", false, 0, "whole number"},
        ParseCase{Kind::WORD, "", false, 0, "whole number"}, ParseCase{Kind::WORD, " 5", false, 0, "whole number"},
        ParseCase{Kind::WORD, "99999999999999999999", false, 0, ""}, ParseCase{Kind::BIT, "1", true, 1, ""},
        ParseCase{Kind::BIT, "off", true, 0, ""}, ParseCase{Kind::BIT, "TRUE", true, 1, ""},
        ParseCase{Kind::BIT, "2", false, 0, "0 or 1"}, ParseCase{Kind::TS_STATUS, "255", true, 255, ""},
        ParseCase{Kind::TS_STATUS, "256", false, 0, "0 to 255"}, ParseCase{Kind::FLOAT, "10", true, 0x41200000, ""},
        ParseCase{Kind::FLOAT, "-1.5", true, 0xBFC00000, ""},
        ParseCase{Kind::FLOAT, "1e-3", true, FloatBits(1e-3f), ""}, ParseCase{Kind::FLOAT, "1e39", false, 0, "range"},
        ParseCase{Kind::FLOAT, "nan", false, 0, "range"}, ParseCase{Kind::FLOAT, "inf", false, 0, "range"},
        ParseCase{Kind::FLOAT, "3,5", false, 0, "not a number"}, ParseCase{Kind::FLOAT, "", false, 0, "not a number"},
        ParseCase{Kind::BCD, "12345678", true, 12345678, ""}, ParseCase{Kind::BCD, "0", true, 0, ""},
        ParseCase{Kind::BCD, "99999999", true, 99999999, ""}, ParseCase{Kind::BCD, "123456789", false, 0, "8 digits"},
        ParseCase{Kind::BCD, "-1", false, 0, "digits"}, ParseCase{Kind::BCD, "0x12", false, 0, "digits"}));

// A text must fit the given length: 4 bytes fit exactly, "A" is padded with three NULs, and 5
// bytes are refused by a reason naming the capacity.
TEST(ParseText, FitsTheTagLengthOrIsRefused) {
    Value value;
    std::string why;
    EXPECT_TRUE(ParseValue(Kind::TEXT, "ABCD", 4, &value, &why));
    EXPECT_EQ(value.text, "ABCD");
    EXPECT_TRUE(ParseValue(Kind::TEXT, "A", 4, &value, &why));
    EXPECT_EQ(value.text, std::string("A\0\0\0", 4)) << "padded to the tag's length";
    EXPECT_FALSE(ParseValue(Kind::TEXT, "ABCDE", 4, &value, &why));
    EXPECT_NE(why.find("holds 4"), std::string::npos) << why;
}

// Built by a constructor, not as an aggregate: GCC 12 at -O3 takes the
// clean-up of a half-built aggregate holding strings for a read of
// uninitialised ones.
struct FormatCase {
    FormatCase(Value item, std::string humanText, std::string plainText, std::string jsonText)
        : value(std::move(item)), human(std::move(humanText)), plain(std::move(plainText)), json(std::move(jsonText)) {}

    Value value;
    std::string human;
    std::string plain;
    std::string json;
};

// A failing case is named by its human text.
void PrintTo(const FormatCase &c, std::ostream *out) {
    *out << c.human;
}

class FormatValueTest : public ::testing::TestWithParam<FormatCase> {};

// The human form adds views for reading. WORD shows its hex, plus the signed reading when bit 15
// is set, as 0xFFFB gives "-5". A float gets the shortest text that gives back the same float, so
// 1/3 reads 0.33333334. A BCD value whose bits are not BCD lists its two halves in the human form
// only.
TEST_P(FormatValueTest, ShowsEachKindInEachForm) {
    const FormatCase &c = GetParam();
    EXPECT_EQ(FormatHuman(c.value), c.human);
    EXPECT_EQ(FormatPlain(c.value), c.plain);
    EXPECT_EQ(FormatJson(c.value), c.json);
}

// A text's bytes reach every form without the NUL padding behind them (NULs
// inside stay): CSV as they are, JSON as UTF-8 with bytes that are not UTF-8
// each as the character of its number.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FormatValueTest,
    ::testing::Values(
        FormatCase{{Kind::WORD, 1234, ""}, "1234 (0x04D2)", "1234", "1234"},
        FormatCase{{Kind::WORD, 0xFFFB, ""}, "65531 (0xFFFB, -5)", "65531", "65531"},
        FormatCase{{Kind::BIT, 1, ""}, "1", "1", "1"}, FormatCase{{Kind::TS_STATUS, 0, ""}, "0", "0", "0"},
        FormatCase{{Kind::FLOAT, 0x41200000, ""}, "10", "10", "10"},
        FormatCase{{Kind::FLOAT, FloatBits(3.14f), ""}, "3.14", "3.14", "3.14"},
        FormatCase{{Kind::FLOAT, FloatBits(1.0f / 3.0f), ""}, "0.33333334", "0.33333334", "0.33333334"},
        FormatCase{{Kind::FLOAT, FloatBits(-2.5e-7f), ""}, "-2.5e-07", "-2.5e-07", "-2.5e-07"},
        FormatCase{{Kind::FLOAT, 0x7FC00000, ""}, "nan", "nan", "\"nan\""},
        FormatCase{{Kind::FLOAT, 0xFF800000, ""}, "-inf", "-inf", "\"-inf\""},
        FormatCase{{Kind::BCD, 12345678, ""}, "12345678", "12345678", "12345678"},
        FormatCase{{Kind::BCD, 12, "", 0x0012AB34}, "12 (not BCD: AB34 0012)", "12", "12"},
        FormatCase{{Kind::TEXT, 0, std::string("Hi\0\"\\\n\x80", 7)},
                   "\"Hi\\0\\\"\\\\\\n\\x80\"",
                   std::string("Hi\0\"\\\n\x80", 7),
                   "\"Hi\\u0000\\\"\\\\\\n\\u0080\""},
        FormatCase{
            {Kind::TEXT, 0, std::string("caf\xC3\xA9\0\0", 7)}, "\"caf\\xC3\\xA9\"", "caf\xC3\xA9", "\"caf\\u00e9\""},
        FormatCase{{Kind::TEXT, 0, std::string("A\0B\0\0\0", 6)}, "\"A\\0B\"", std::string("A\0B", 3), "\"A\\u0000B\""},
        FormatCase{{Kind::TEXT, 0, std::string("\0\0", 2)}, "\"\"", "", "\"\""},
        FormatCase{{Kind::TEXT, 0, "caf\xE9"}, "\"caf\\xE9\"", "caf\xE9", "\"caf\\u00e9\""}));

// Only a comma or a quote causes quoting, and spaces alone do not. Inner quotes are doubled, so
// say "x" becomes "say ""x""" in quotes.
TEST(CsvField, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(CsvField("1 2 3"), "1 2 3");
    EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
    EXPECT_EQ(CsvField("say \"x\""), "\"say \"\"x\"\"\"");
}

// A WORD with 0 as its last argument lands in bytes 2 and 3, low byte first, and bytes 0 and 1
// keep 0xAA and 0xBB. DecodeSingle reads back from the same bytes.
TEST(ValueArea, SixteenBitSingleItemsUseTheSecondCellAndLeaveTheFirst) {
    ValueArea area;
    area.bytes[0] = 0xAA;
    area.bytes[1] = 0xBB;
    EncodeSingle({Kind::WORD, 0x1234, ""}, area, 0);
    EXPECT_EQ(area.bytes[0], 0xAA);
    EXPECT_EQ(area.bytes[1], 0xBB);
    EXPECT_EQ(area.bytes[2], 0x34);
    EXPECT_EQ(area.bytes[3], 0x12);
    EXPECT_EQ(DecodeSingle(Kind::WORD, area, 0).bits, 0x1234u);
}

// The float 0x41200000 fills bytes 0 to 3 as 00 00 20 41. Decoding those bytes as BCD returns the
// same 32 bits, so the decode copies the bits whatever 32-bit kind is asked.
TEST(ValueArea, ThirtyTwoBitItemsTakeTwoCellsLowHalfFirst) {
    ValueArea area;
    EncodeSingle({Kind::FLOAT, 0x41200000, ""}, area, 0);
    const uint8_t expected[] = {0x00, 0x00, 0x20, 0x41};
    EXPECT_EQ(std::memcmp(area.bytes, expected, 4), 0);
    EXPECT_EQ(DecodeSingle(Kind::BCD, area, 0).bits, 0x41200000u);
}

// With 6 as the last argument, the text fills bytes 0 to 5, "AB" plus four NULs, and bytes 6 and 7
// keep their 'x'. Decoding returns all six bytes; the formats drop the trailing NULs later.
TEST(ValueArea, TextIsExactlyItsLengthPaddedWithNul) {
    ValueArea area;
    std::memset(area.bytes, 'x', 8);
    EncodeSingle({Kind::TEXT, 0, "AB"}, area, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(area.bytes), 8), std::string("AB\0\0\0\0xx", 8));
    EXPECT_EQ(DecodeSingle(Kind::TEXT, area, 6).text, std::string("AB\0\0\0\0", 6));
}

// Unlike a single WORD, a block begins at byte 0: the first float's low byte 0x22 lies there. In
// the flag block, byte 2 already belongs to the second flag.
TEST(ValueArea, BlocksStartAtTheFirstCell) {
    ValueArea area;
    EncodeBlock({{Kind::FLOAT, 0x11112222, ""}, {Kind::FLOAT, 0x33334444, ""}}, area);
    std::vector<Value> floats = DecodeBlock(Kind::FLOAT, area, 2);
    ASSERT_EQ(floats.size(), 2u);
    EXPECT_EQ(area.bytes[0], 0x22);
    EXPECT_EQ(floats[1].bits, 0x33334444u);

    EncodeBlock({{Kind::TS_STATUS, 1, ""}, {Kind::TS_STATUS, 0, ""}, {Kind::TS_STATUS, 1, ""}}, area);
    std::vector<Value> flags = DecodeBlock(Kind::TS_STATUS, area, 3);
    ASSERT_EQ(flags.size(), 3u);
    EXPECT_EQ(flags[0].bits, 1u);
    EXPECT_EQ(area.bytes[2], 0); // one cell per flag
    EXPECT_EQ(flags[2].bits, 1u);
}

// DecodeBlock limits the count to what the area holds, so 100000 floats come back as
// ValueArea::SIZE / 4. EncodeBlock given 5000 words writes only what fits, and the last word
// decoded still reads 7.
TEST(ValueArea, ABlockLargerThanTheAreaStopsAtItsEnd) {
    ValueArea area;
    EXPECT_EQ(DecodeBlock(Kind::FLOAT, area, 100000).size(), ValueArea::SIZE / 4);
    std::vector<Value> many(5000, Value{Kind::WORD, 7, ""});
    EncodeBlock(many, area); // must not write past the area
    EXPECT_EQ(DecodeBlock(Kind::WORD, area, 2048).back().bits, 7u);
}

} // namespace
} // namespace kelomr
