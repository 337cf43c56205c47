// CSV as spreadsheets and editors write it: quoting, line ends, byte order
// marks, comments; what is not CSV text refused with its line; and the
// bounds that keep a wrong file from eating memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/engine/csv_reader.h"

namespace kelomr {
namespace {

using Fields = std::vector<std::string>;

// One input text and the records it must yield, each as the line the record starts on followed by
// its fields.
struct ReadCase {
    const char *title;
    std::string text;
    std::vector<CsvRecord> records;
};

// Names the case by its title in gtest's failure output.
void PrintTo(const ReadCase &c, std::ostream *out) {
    *out << c.title;
}

class CsvReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CsvReadTest, GivesEveryRecordWithTheLineItStartsOn) {
    const ReadCase &c = GetParam();
    std::vector<CsvRecord> records;
    CsvError error;
    // On a refusal the message shows the error's line and text, so a wrongly refused form is easy
    // to place.
    ASSERT_TRUE(ReadCsv(c.text, &records, &error)) << error.line << ": " << error.what;
    ASSERT_EQ(records.size(), c.records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].line, c.records[i].line) << "record " << i;
        EXPECT_EQ(records[i].fields, c.records[i].fields) << "record " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CsvReadTest,
    ::testing::Values(
        ReadCase{"LF", "a,b\n1,2\n", {{1, Fields{"a", "b"}}, {2, Fields{"1", "2"}}}},
        ReadCase{"CRLF", "a,b\r\n1,2\r\n", {{1, Fields{"a", "b"}}, {2, Fields{"1", "2"}}}},
        ReadCase{"no line end at the end", "a,b\n1,2", {{1, Fields{"a", "b"}}, {2, Fields{"1", "2"}}}},
        ReadCase{"byte order mark",
                 "\xEF\xBB\xBF"
                 "a,b\n",
                 {{1, Fields{"a", "b"}}}},
        ReadCase{"comma and doubled quote in quotes",
                 "\"Oven 1, top\",\"5\"\" pipe\"\n",
                 {{1, Fields{"Oven 1, top", "5\" pipe"}}}},
        ReadCase{"line break in quotes moves the next record's line",
                 "a,\"two\r\nlines\"\nb,c\n",
                 {{1, Fields{"a", "two\r\nlines"}}, {3, Fields{"b", "c"}}}},
        ReadCase{"comments and blank lines",
                 "# columns\n\na,b\n  \t\n  # indented comment\n1,2\n",
                 {{3, Fields{"a", "b"}}, {6, Fields{"1", "2"}}}},
        ReadCase{"a # inside quotes is text", "a,\"x\n# not a comment\"\n", {{1, Fields{"a", "x\n# not a comment"}}}},
        ReadCase{"empty fields", "a,,\n,b,\n", {{1, Fields{"a", "", ""}}, {2, Fields{"", "b", ""}}}},
        ReadCase{"blanks around quotes", "a, \"b\" ,c\n", {{1, Fields{"a", "b", "c"}}}},
        ReadCase{"UTF-8 kept", "t,°C\n", {{1, Fields{"t", "°C"}}}},
        ReadCase{"nothing but comments", "# only\n\n", {}}));

// Text that must be refused, the line the error must name and a piece of text its message must
// contain.
struct RefusalCase {
    const char *title;
    std::string text;
    int line;
    const char *what;
};

void PrintTo(const RefusalCase &c, std::ostream *out) {
    *out << c.title;
}

class CsvRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CsvRefusalTest, NamesTheLineAndWhatIsWrong) {
    const RefusalCase &c = GetParam();
    std::vector<CsvRecord> records;
    CsvError error;
    ASSERT_FALSE(ReadCsv(c.text, &records, &error));
    EXPECT_EQ(error.line, c.line) << error.what;
    EXPECT_NE(error.what.find(c.what), std::string::npos) << error.what;
    // Every refusal must also carry text on how to put the file right.
    EXPECT_FALSE(error.fix.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Broken, CsvRefusalTest,
    ::testing::Values(RefusalCase{"quote never closed", "a,b\n\"open,\n1,2\n", 2, "never closed"},
                      RefusalCase{"quote inside a plain field", "a,b\"c\n", 1, "quote inside a field"},
                      RefusalCase{"text after a closing quote", "a\n\"a\"b,c\n", 2, "after the closing quote"},
                      RefusalCase{"carriage return alone", "a,b\rc,d\n", 1, "carriage return"},
                      RefusalCase{"Latin-1 degree sign",
                                  "a,b\n1,\xB0"
                                  "C\n",
                                  2, "0xB0 at column 3"},
                      RefusalCase{"overlong UTF-8", "a\n\xC0\xAF\n", 2, "0xC0"},
                      RefusalCase{"UTF-8 surrogate", "\xED\xA0\x80\n", 1, "0xED"},
                      RefusalCase{"NUL byte",
                                  std::string("a,b\n1,\0"
                                              "2\n",
                                              8),
                                  2, "NUL byte"},
                      RefusalCase{"UTF-16",
                                  std::string("\xFF\xFE"
                                              "a\0,\0",
                                              6),
                                  1, "UTF-16"}));

// A wrong file (a log, an image, a quote left open) must end in a message
// at the bound, not in memory that grows with the file.
TEST(CsvBounds, StopAtEachLimitWithAMessage) {
    // Small limits let each bound be reached with a few bytes; the loop takes texts one past a
    // bound, and the last call shows that text exactly at each bound is still read.
    CsvLimits limits;
    limits.records = 3;
    limits.fieldsPerRecord = 4;
    limits.fieldBytes = 8;
    // The quoted field holds 12345, a line feed and 6789, 10 bytes, so a line feed inside quotes
    // counts toward the field's length.
    struct Case {
        std::string text;
        const char *what;
    } cases[] = {
        {"a\nb\nc\nd\n", "more than 3 records"},
        {"1,2,3,4,5\n", "more than 4 fields"},
        {"123456789\n", "longer than 8 bytes"},
        {"\"12345\n6789\"\n", "longer than 8 bytes"},
    };
    for (const Case &c : cases) {
        std::vector<CsvRecord> records;
        CsvError error;
        EXPECT_FALSE(ReadCsv(c.text, &records, &error, limits)) << c.text;
        EXPECT_NE(error.what.find(c.what), std::string::npos) << error.what;
    }
    std::vector<CsvRecord> records;
    CsvError error;
    // Four fields, an 8-byte field and three records are all exactly at the limits; the quoted
    // 1234567"" reads as 1234567 and one quote, 8 bytes, so a doubled quote counts once.
    EXPECT_TRUE(ReadCsv("a,b,c,d\n12345678\n\"1234567\"\"\"\n", &records, &error, limits)) << error.what;
}

TEST(CsvBounds, AnOpenQuoteOverAMegabyteStopsAtTheFieldLimit) {
    std::string text = "name,address\n\"" + std::string(1 << 20, 'x');
    std::vector<CsvRecord> records;
    CsvError error;
    ASSERT_FALSE(ReadCsv(text, &records, &error));
    EXPECT_EQ(error.line, 2);
    EXPECT_NE(error.what.find("longer than 4096 bytes"), std::string::npos) << error.what;
}

} // namespace
} // namespace kelomr
