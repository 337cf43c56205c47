// The tag file's rows against their addresses, with a stand-in for the
// driver's parse: types that do not fit, stations the station file lacks,
// double words at odd or past the last words, writable rows that share a
// word.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "host/engine/tag_addresses.h"

namespace kelomr {
namespace {

// True when count characters from from are all decimal digits. Text too short is false instead of
// read past its end. The cast to unsigned char keeps isdigit defined for bytes above 127.
bool Digits(const std::string &text, size_t from, size_t count) {
    if (text.size() < from + count) {
        return false;
    }
    for (size_t i = from; i < from + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// Station, area, five digits and the suffix, as the driver reads them; just
// enough of it for these tests.
bool FakeParse(const std::string &text, ParsedAddress *parsed, std::string *why) {
    // Chars 0 to 1 must be the station digits and chars 4 to 8 the word digits. Area "XX" is
    // refused only to produce the refused-address row. Example: "01DM0010005" gives station 1,
    // area DM, word 100 and suffix "05".
    if (!Digits(text, 0, 2) || !Digits(text, 4, 5) || text.substr(2, 2) == "XX") {
        *why = "no such address";
        return false;
    }
    parsed->station = std::stoi(text.substr(0, 2));
    parsed->area = text.substr(2, 2);
    parsed->wordAddress = std::stoi(text.substr(4, 5));
    // The suffix is everything after the first nine characters. When it is empty, the kind stays
    // the one the area gives.
    std::string suffix = text.substr(9);
    parsed->kind = parsed->area == "TS"   ? AddressKind::TIMER_FLAG
                   : parsed->area == "TV" ? AddressKind::TIMER_VALUE
                                          : AddressKind::WORD;
    // Two leading digits make a bit, overriding the area's kind, so "05" becomes bit 5.
    if (Digits(suffix, 0, 2)) {
        parsed->kind = AddressKind::BIT;
        parsed->bit = std::stoi(suffix);
    } else if (suffix == "F" || suffix == "B") {
        parsed->kind = suffix == "F" ? AddressKind::FLOAT : AddressKind::BCD;
    } else if (!suffix.empty() && suffix[0] == 'S') {
        // "S20" makes text with a length of 20 from the digits after S.
        parsed->kind = AddressKind::TEXT;
        parsed->textLength = std::stoi(suffix.substr(1));
    }
    return true;
}

struct Resolved {
    std::vector<ResolvedTag> tags;
    std::vector<ConfigFinding> findings;
};

// Parses the text as tags.csv and expects the parse itself to find nothing, so every finding comes
// from address resolution. With stations null, no station is checked.
Resolved Resolve(const std::string &text, const StationList *stations = nullptr) {
    TagFile file = ParseTagFile("tags.csv", text);
    // The ternary keeps findings[0] from being read on an empty vector when the streamed text is
    // built.
    EXPECT_TRUE(file.findings.empty()) << (file.findings.empty() ? "" : file.findings[0].what);
    Resolved resolved;
    resolved.tags = ResolveTagAddresses(file, FakeParse, stations, &resolved.findings);
    return resolved;
}

// Joins the printed findings, one per line, for failure messages.
std::string Texts(const std::vector<ConfigFinding> &findings) {
    std::string all;
    for (const ConfigFinding &finding : findings) {
        all += FindingText(finding) + "\n";
    }
    return all;
}

// row is placed after "t," in a row named t. A null type means the tag must be dropped. A null
// what means no finding is expected.
struct RowCase {
    const char *row;  // address,type,order,scale
    const char *type; // the type the row reads, when it resolves
    Severity severity = Severity::PROBLEM;
    const char *what = nullptr; // part of the finding, when there is one
    const char *fix = nullptr;
};

void PrintTo(const RowCase &c, std::ostream *out) {
    *out << c.row;
}

class TagAddressTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(TagAddressTest, ResolvesTheTypeOrSaysWhyNot) {
    const RowCase &c = GetParam();
    // Only stations 1 and 2 are listed, so the 03 row is refused and its finding names this file.
    StationList stations{"kelOMR01.int", {1, 2}};
    Resolved resolved = Resolve(std::string("name,address,type,order,scale\nt,") + c.row + "\n", &stations);
    if (c.what == nullptr) {
        EXPECT_TRUE(resolved.findings.empty()) << Texts(resolved.findings);
    } else {
        ASSERT_EQ(resolved.findings.size(), 1u) << Texts(resolved.findings);
        const ConfigFinding &finding = resolved.findings[0];
        EXPECT_EQ(finding.severity, c.severity);
        EXPECT_EQ(finding.line, 2);
        // Substring matches let the table list only a distinctive part of each text.
        EXPECT_NE(finding.what.find(c.what), std::string::npos) << finding.what;
        EXPECT_NE(finding.fix.find(c.fix), std::string::npos) << finding.fix;
    }
    // A WARNING keeps the tag, as the odd-word rows show, while a PROBLEM drops it.
    ASSERT_EQ(resolved.tags.size(), c.type != nullptr ? 1u : 0u);
    if (c.type != nullptr) {
        EXPECT_STREQ(DataTypeName(resolved.tags[0].conversion.type), c.type);
    }
}

// With an empty type, the address's kind picks it: a plain word gives uint16, a bit bool, TS bool,
// TV uint16, F float32, B bcd32, S string. int32 at 99998 fits in words 99998 and 99999.
INSTANTIATE_TEST_SUITE_P(Defaults, TagAddressTest,
                         ::testing::Values(RowCase{"01DM00100,,,", "uint16"}, RowCase{"01DM0010005,,,", "bool"},
                                           RowCase{"01TS00007,,,", "bool"}, RowCase{"01TV00007,,,", "uint16"},
                                           RowCase{"01DM00100F,,,", "float32"}, RowCase{"01DM00100B,,,", "bcd32"},
                                           RowCase{"01DM00200S20,,,", "string"},
                                           RowCase{"01DM00100F,,high-first,", "float32"},
                                           RowCase{"01DM00100,int32,high-first,0.1", "int32"},
                                           RowCase{"01TV00007,bcd16,,", "bcd16"},
                                           RowCase{"01DM99998,int32,,", "int32"}));

// An odd word is only a warning. int64 at 99998 needs four words and runs past 99999, so it is
// refused. A suffix or a timer area fixes which types are allowed.
INSTANTIATE_TEST_SUITE_P(
    Findings, TagAddressTest,
    ::testing::Values(
        RowCase{"01DM00101,float32,,", "float32", Severity::WARNING, "a float32 at the odd word 101",
                "check the address"},
        RowCase{"01DM00101,int64,,", "int64", Severity::WARNING, "odd word 101", "check the address"},
        RowCase{"01DM99998,int64,,", nullptr, Severity::PROBLEM, "from word 99998 runs past word 99999",
                "correct the address"},
        RowCase{"01DM00100,bool,,", nullptr, Severity::PROBLEM, "type bool does not fit \"01DM00100\", a word",
                "01DM0010005 for bit 5"},
        RowCase{"01DM00100,string,,", nullptr, Severity::PROBLEM, "type string does not fit", "01DM00100S20"},
        RowCase{"01DM00100F,int32,,", nullptr, Severity::PROBLEM, "a F float, which takes float32",
                "write the word address alone, 01DM00100"},
        RowCase{"01DM00100B,uint32,,", nullptr, Severity::PROBLEM, "which takes bcd32", "01DM00100"},
        RowCase{"01DM00200S20,uint16,,", nullptr, Severity::PROBLEM, "which takes string", "01DM00200"},
        RowCase{"01TV00007,int32,,", nullptr, Severity::PROBLEM, "which takes int16, uint16, bcd16",
                "the next word is the next timer's"},
        RowCase{"01DM0010005,int16,,", nullptr, Severity::PROBLEM, "a bit, which takes bool", "is a bool"},
        RowCase{"01TS00007,uint16,,", nullptr, Severity::PROBLEM, "timer/counter flag", "is a bool"},
        RowCase{"01DM00100,,high-first,", nullptr, Severity::PROBLEM, "a uint16 is not two or four words",
                "leave order empty"},
        RowCase{"01DM0010005,,,0.1", nullptr, Severity::PROBLEM, "not to a bool", "leave scale"},
        RowCase{"03DM00100,,,", nullptr, Severity::PROBLEM, "station 03 is not in kelOMR01.int",
                "add a line 03=NET.NODE.UNIT to kelOMR01.int"},
        RowCase{"01XX00100,,,", nullptr, Severity::PROBLEM, "the address \"01XX00100\" is refused: no such address",
                "01DM0010005 (bit 5)"}));

// With no station list, station 3 resolves as written.
TEST(TagAddresses, WithoutAStationListNoStationIsRefused) {
    Resolved resolved = Resolve("name,address\nt,03DM00100\n");
    EXPECT_TRUE(resolved.findings.empty()) << Texts(resolved.findings);
    ASSERT_EQ(resolved.tags.size(), 1u);
    EXPECT_EQ(resolved.tags[0].address.station, 3);
}

// Two writable rows on one word: a write to one silently changes the other.
// Distinct bits of a word are written apart; IR and IO are the same words.
TEST(TagAddresses, WritableRowsThatShareAWordNameBothLines) {
    // Each finding goes on the later row of a pair and names the earlier one. c is read-only, d
    // and e are different bits, i is another station. f meets d and e, j meets d, e and f, and k
    // repeats e's bit.
    Resolved resolved = Resolve("name,address,type,writable\n"
                                "a,01DM00100,int32,yes\n"  // 2: DM 100-101
                                "b,01DM00101,uint16,yes\n" // 3: DM 101, with a
                                "c,01DM00101,uint16,no\n"  // 4: read only
                                "d,01DM0020001,,yes\n"     // 5: DM 200 bit 1
                                "e,01DM0020002,,yes\n"     // 6: DM 200 bit 2, apart from d
                                "f,01DM00200,,yes\n"       // 7: DM 200, with d and e
                                "g,01IO00010,,yes\n"       // 8: CIO 10
                                "h,01IR00010,,yes\n"       // 9: CIO 10, with g
                                "i,02DM00100,,yes\n"       // 10: another station
                                "j,01DM00200S4,,yes\n"     // 11: DM 200-201, with d, e and f
                                "k,01DM0020002,,yes\n");   // 12: the same bit as e
    // One finding per later row, even when it overlaps several: f meets both d and e but gives one
    // finding, naming d.
    std::vector<int> lines;
    for (const ConfigFinding &finding : resolved.findings) {
        EXPECT_EQ(finding.severity, Severity::PROBLEM);
        EXPECT_EQ(finding.fix, "make one of them writable=no, or correct an address");
        lines.push_back(finding.line);
    }
    ASSERT_EQ(lines, (std::vector<int>{3, 7, 9, 11, 12})) << Texts(resolved.findings);
    // The text gives the later row, the earlier row with its line, then the area and word written.
    EXPECT_EQ(resolved.findings[0].what, "writable rows overlap: \"b\" and \"a\" (line 2) both write DM 101");
    EXPECT_NE(resolved.findings[1].what.find("\"f\" and \"d\" (line 5)"), std::string::npos);
    // The area in the text is the later row's, IR, though g wrote it as IO.
    EXPECT_NE(resolved.findings[2].what.find("\"h\" and \"g\" (line 8) both write IR 10"), std::string::npos);
    EXPECT_NE(resolved.findings[4].what.find("\"k\" and \"e\" (line 6)"), std::string::npos);
    // Overlaps drop no row: all 11 rows resolve.
    EXPECT_EQ(resolved.tags.size(), 11u) << "overlaps are reported, the rows still resolve";
}

} // namespace
} // namespace kelomr
