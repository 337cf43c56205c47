// What the live table and the summary measure and print: texts in terminal
// columns, durations in their unit, the median of many latencies, and which
// bytes count as UTF-8 before JSON takes them as text.
#include <gtest/gtest.h>

#include "host/cli/output/poll_stats.h"
#include "host/cli/output/screen_text.h"
#include "host/engine/utf8.h"
#include "host/engine/value_format.h"

namespace kelomr {
namespace {

TEST(DurationText, PicksTheUnitThatKeepsThreeDigits) {
    const std::pair<double, const char *> cases[] = {
        {0.0004, "0 µs"},   {0.020, "20 µs"},  {0.850, "850 µs"},    {1.0, "1.00 ms"},    {5.96, "5.96 ms"},
        {12.44, "12.4 ms"}, {612.5, "612 ms"}, {6151.562, "6.15 s"}, {61515.6, "61.5 s"}, {3600000, "3600 s"},
    };
    for (const auto &[milliseconds, text] : cases) {
        EXPECT_EQ(DurationText(milliseconds), text) << milliseconds;
    }
}

TEST(FitColumns, CountsCharactersNotBytesAndNeverSplitsOne) {
    EXPECT_EQ(FitColumns("850 µs", 8), "850 µs  ");
    EXPECT_EQ(DisplayWidth(FitColumns("850 µs", 8)), 8u);
    EXPECT_EQ(FitColumns("café au lait", 5), "café~");
    EXPECT_EQ(FitColumns("µµµµ", 3), "µµ~");
    EXPECT_EQ(FitColumns("abc", 0), "");
}

TEST(WrapColumns, BreaksLongTextsAtASpaceWithinTheWidth) {
    std::vector<std::string> lines = WrapColumns("02DM00100: RC_LINK_ERROR no answer from 0.2.0", 30);
    for (const std::string &line : lines) {
        EXPECT_LE(DisplayWidth(line), 30u) << line;
    }
    std::string joined;
    for (const std::string &line : lines) {
        joined += line;
    }
    EXPECT_EQ(joined, "02DM00100: RC_LINK_ERROR no answer from 0.2.0") << "nothing lost";
    EXPECT_EQ(lines.front(), "02DM00100: RC_LINK_ERROR no ");
    EXPECT_EQ(WrapColumns(std::string(25, 'x'), 10).size(), 3u) << "a word longer than the width is cut";
}

TEST(LatencyTally, KeepsMinAndMaxExactAndTheMedianWithinTwoPercent) {
    LatencyTally tally;
    for (int i = 1; i <= 999; ++i) {
        tally.Add(i * 0.01); // 10 µs to 9.99 ms; the median is 5 ms
    }
    tally.Add(6151.5);
    EXPECT_EQ(tally.Count(), 1000);
    EXPECT_DOUBLE_EQ(tally.Min(), 0.01);
    EXPECT_DOUBLE_EQ(tally.Max(), 6151.5);
    EXPECT_NEAR(tally.Median(), 5.0, 5.0 * 0.02);

    LatencyTally one;
    one.Add(0.25);
    EXPECT_DOUBLE_EQ(one.Median(), 0.25) << "within min and max";
}

TEST(WellFormedUtf8, AcceptsWellFormedTextAndRefusesTheRest) {
    const std::pair<std::string, bool> cases[] = {
        {"plain ASCII", true},
        {"caf\xC3\xA9", true},
        {"\xE2\x82\xAC 5", true},       // the euro sign
        {"\xF0\x9F\x98\x80", true},     // a character beyond 16 bits
        {std::string("a\0b", 3), true}, // NUL is a character
        {"caf\xE9", false},             // Latin-1
        {"\xC3", false},                // cut short
        {"\xC0\xAF", false},            // an overlong slash
        {"\xED\xA0\x80", false},        // a surrogate
        {"\xF4\x90\x80\x80", false},    // beyond U+10FFFF
        {"\x80", false},                // a lone continuation byte
    };
    for (const auto &[text, utf8] : cases) {
        EXPECT_EQ(IsWellFormedUtf8(text), utf8) << HexBytes(text);
    }
}

TEST(CsvField, DoublesQuotesAndKeepsEveryOtherByte) {
    EXPECT_EQ(CsvField("a\"b,\xE9"), "\"a\"\"b,\xE9\"");
    EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(CsvField("back\\slash"), "back\\slash");
}

} // namespace
} // namespace kelomr
