// What kelomr derives from a tag address before and after the driver's check:
// the value type it passes, the addresses of a block's items, the kind of the
// parsed address, the reason it gives for a refusal, a tag named with its
// block size, and the code page 437 banner as it is drawn.
#include <gtest/gtest.h>

#include "host/engine/cp437.h"
#include "host/engine/polled_tag.h"
#include "host/engine/tag_diagnosis.h"
#include "host/engine/tag_kind.h"

namespace kelomr {
namespace {

// The expected types show how the suffix picks the value type: F gives float in either letter
// case, B gives long, S with a length gives text, and two digits after the nine-character address
// give a bit. A single trailing digit, a tail after a space and the empty text all fall back to
// the plain type.
TEST(ValueTypeForText, FollowsTheSuffix) {
    struct Case {
        const char *text;
        int valueType;
    } cases[] = {
        {"01DM00100", TYPE_PLAIN},  {"01DM00100F", TYPE_FLOAT},   {"01dm00100f", TYPE_FLOAT},
        {"01DM00100B", TYPE_LONG},  {"01DM00100S20", TYPE_TEXT},  {"01DM0010015", TYPE_BIT},
        {"01DM001001", TYPE_PLAIN}, {"01DM00100 12", TYPE_PLAIN}, {"", TYPE_PLAIN},
    };
    // The streamed text names the failing case, because a failure otherwise shows only the two
    // type numbers.
    for (const Case &c : cases) {
        EXPECT_EQ(ValueTypeForText(c.text), c.valueType) << c.text;
    }
}

// A name or a non-negative number is accepted. An unknown name, a negative number and a ten-digit
// number all come back as a result that tests false.
TEST(ParseValueTypeName, NamesAndNumbers) {
    EXPECT_EQ(ParseValueTypeName("float"), TYPE_FLOAT);
    EXPECT_EQ(ParseValueTypeName("bit"), TYPE_BIT);
    EXPECT_EQ(ParseValueTypeName("word"), TYPE_PLAIN);
    EXPECT_EQ(ParseValueTypeName("12"), 12);
    EXPECT_FALSE(ParseValueTypeName("double"));
    EXPECT_FALSE(ParseValueTypeName("-3"));
    EXPECT_FALSE(ParseValueTypeName("1234567890"));
}

// Each address is given as the driver's parsed fields, with the area and any format flag ORed
// together in the second field. A bit number outranks the area: area 7 alone is TS_STATUS, but
// with bit 0 it is BIT. The FLOAT32, BCD32 and TEXT flags select their kinds only when no bit is
// set.
TEST(KindOf, DecidedInTheDriversOrder) {
    struct Case {
        TagAddress address;
        Kind kind;
    } cases[] = {
        {{1, 1, 100, NO_BIT, 16}, Kind::WORD},
        {{1, 1, 100, 5, 16}, Kind::BIT},
        {{1, 7, 5, NO_BIT, 16}, Kind::TS_STATUS},
        {{1, 7, 5, 0, 16}, Kind::BIT},
        {{1, 1 | FMT_FLOAT32, 50, NO_BIT, 32}, Kind::FLOAT},
        {{1, 1 | FMT_BCD32, 50, NO_BIT, 32}, Kind::BCD},
        {{1, 4 | FMT_TEXT, 10 | 10 << 24, NO_BIT, 8}, Kind::TEXT},
    };
    for (const Case &c : cases) {
        // Only the area field is printed on a failure, so the two area-1 cases with no flag print
        // alike and are told apart by their kinds.
        EXPECT_EQ(KindOf(c.address), c.kind) << c.address.areaFlags;
    }
    // A text's length rides in the top byte of the address field. 10 | 80 << 24 yields a
    // TextLength of 80, while the low bits keep word 10.
    EXPECT_EQ(TextLength({1, 4 | FMT_TEXT, 10 | 80 << 24, NO_BIT, 8}), 80);
}

// The index counts items, not words. Words step by one and floats by two, so item 2 of a float at
// DM 100 is DM 104, with the lowercase letters and the suffix kept. When the five-digit word field
// has no room left, as past 99999, the index is appended as "+1" instead.
TEST(ItemTagText, StepsByTheItemsWidth) {
    EXPECT_EQ(ItemTagText("01DM00100", Kind::WORD, 0), "01DM00100");
    EXPECT_EQ(ItemTagText("01DM00100", Kind::WORD, 3), "01DM00103");
    EXPECT_EQ(ItemTagText("01dm00100f", Kind::FLOAT, 2), "01dm00104f");
    EXPECT_EQ(ItemTagText("01DM99999", Kind::WORD, 1), "01DM99999+1");
}

// This is the station lookup handed to ExplainRefusal. Only station 1 counts as configured, so the
// 02 case below must fail on configuration and not on syntax.
bool OnlyStationOneConfigured(int station) {
    return station == 1;
}

// count is the block size asked for. It is nonzero only in the cases where block is true.
struct RefusalCase {
    const char *text;
    int valueType;
    bool block;
    int count;
    const char *reasonPart;
};

// Lets gtest name each parameter by its text, marked " block" when it asks for one, instead of
// printing the struct's raw bytes.
void PrintTo(const RefusalCase &c, std::ostream *out) {
    *out << c.text << (c.block ? " block" : "");
}

class ExplainRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ExplainRefusalTest, NamesTheRuleThatFailed) {
    const RefusalCase &c = GetParam();
    RefusalContext context;
    context.valueType = c.valueType;
    context.block = c.block;
    context.count = c.count;
    context.stationConfigured = OnlyStationOneConfigured;
    // This file name is what a "not configured" reason quotes back.
    context.stationFile = "kelOMR01.int";
    std::string reason = ExplainRefusal(c.text, context);
    // Only a fragment of the reason is matched, so the wording around it may change without
    // breaking a case.
    EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.text << ": " << reason;
}

// The cases walk the rules one at a time: length, station digits, area, digit positions, suffix,
// station range and configuration, then the pairing of suffix with value type, bit range and block
// limits. The block limit for floats is half the limit for words: 251 floats are refused, as are
// 501 words. Lowercase areas are reported uppercased, as 'DQ' shows.
INSTANTIATE_TEST_SUITE_P(Rules, ExplainRefusalTest,
                         ::testing::Values(RefusalCase{"01DM0010", TYPE_PLAIN, false, 0, "shorter than 9"},
                                           RefusalCase{"01DM00100S2000", TYPE_TEXT, false, 0, "longer than 12"},
                                           RefusalCase{"1XDM00100", TYPE_PLAIN, false, 0, "two digits"},
                                           RefusalCase{"01DX00100", TYPE_PLAIN, false, 0, "unknown area 'DX'"},
                                           RefusalCase{"01dq00100", TYPE_PLAIN, false, 0, "unknown area 'DQ'"},
                                           RefusalCase{"01DM0A100", TYPE_PLAIN, false, 0, "character 6"},
                                           RefusalCase{"01DM00100X", TYPE_PLAIN, false, 0, "unknown suffix 'X'"},
                                           RefusalCase{"00DM00100", TYPE_PLAIN, false, 0, "station 00"},
                                           RefusalCase{"02DM00100", TYPE_PLAIN, false, 0,
                                                       "station 02 is not configured in kelOMR01.int"},
                                           RefusalCase{"01HR00100F", TYPE_FLOAT, false, 0, "DM only"},
                                           RefusalCase{"01DM00101B", TYPE_LONG, false, 0, "even word address"},
                                           RefusalCase{"01DM00100S21", TYPE_TEXT, false, 0, "even, 2 to 80"},
                                           RefusalCase{"01DM00100S", TYPE_TEXT, false, 0, "even, 2 to 80"},
                                           RefusalCase{"01DM00100S82", TYPE_TEXT, false, 0, "even, 2 to 80"},
                                           RefusalCase{"01DM00100S20", TYPE_PLAIN, false, 0, "value type text"},
                                           RefusalCase{"01DM00100F", TYPE_LONG, false, 0, "value type float"},
                                           RefusalCase{"01DM00100", TYPE_FLOAT, false, 0, "suffix F"},
                                           RefusalCase{"01DM00100", TYPE_BIT, false, 0, "needs a bit number"},
                                           RefusalCase{"01DM0010005", TYPE_PLAIN, false, 0, "value type bit"},
                                           RefusalCase{"01DM0010016", TYPE_BIT, false, 0, "00 to 15"},
                                           RefusalCase{"01DM00100", TYPE_PLAIN, true, 501, "at most 500"},
                                           RefusalCase{"01DM00100F", TYPE_FLOAT, true, 251, "at most 250"},
                                           RefusalCase{"01DM0010005", TYPE_BIT, true, 2, "single bits"},
                                           RefusalCase{"01DM00100S20", TYPE_TEXT, true, 2, "texts cannot"}));

// Plain ASCII bytes such as the newline, the space and K pass through unchanged. Each other byte
// becomes one multi-byte UTF-8 character.
TEST(Cp437ToUtf8, DrawsTheBannersCharacters) {
    EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB\n"), "╔═╗\n");
    EXPECT_EQ(Cp437ToUtf8("\xBA \xDB\xB2\xB1\xB0 K"), "║ █▓▒░ K");
    EXPECT_EQ(Cp437ToUtf8("\xC8\xBC\x80\xFF"), "╚╝Ç\u00A0");
}

// A ":count" may follow the address. It must be a whole number from 1 to 100000 with nothing after
// it, and a second colon is refused. On success the name keeps the whole text, while the request
// holds only the address part.
TEST(ParseWantedTag, TakesABlockSizeOnlyAsAWholeNumberInRange) {
    struct Case {
        const char *text;
        bool ok;
        const char *address;
        int count;
    } cases[] = {
        {"01DM00100", true, "01DM00100", 0},
        {"01DM00100:4", true, "01DM00100", 4},
        {"01DM00100F:1", true, "01DM00100F", 1},
        {"01DM00100:100000", true, "01DM00100", 100000},
        {"01DM00100:", false, "", 0},
        {"01DM00100:0", false, "", 0},
        {"01DM00100:-2", false, "", 0},
        {"01DM00100:4x", false, "", 0},
        {"01DM00100:100001", false, "", 0},
        {"01DM00100:4:2", false, "", 0},
    };
    for (const Case &c : cases) {
        WantedTag wanted;
        std::string why;
        // The value type passed in is copied into the request unchanged, so a plain address still
        // carries TYPE_FLOAT here.
        EXPECT_EQ(ParseWantedTag(c.text, TYPE_FLOAT, &wanted, &why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(wanted.name, c.text);
            EXPECT_EQ(wanted.request.text, c.address) << c.text;
            EXPECT_EQ(wanted.request.count, c.count) << c.text;
            EXPECT_EQ(wanted.request.valueType, TYPE_FLOAT) << c.text;
        } else {
            // Every refused case fails on its count, so each reason must mention the block size.
            EXPECT_NE(why.find("block size"), std::string::npos) << c.text << ": " << why;
        }
    }
}

} // namespace
} // namespace kelomr
