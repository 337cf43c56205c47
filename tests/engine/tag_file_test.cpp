// The tag file from text to rows: columns in any order, defaults, every
// mistake of the file alone named by line with a fix, and the bounds that
// keep a wrong file from becoming a hang.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/engine/tag_file.h"
#include "tests/support/temp_folder.h"

namespace kelomr {
namespace {

// Reads a whole data file from the folder given by ENGINE_TEST_DATA. Binary mode keeps the bytes
// exactly as stored.
std::string DataFile(const std::string &name) {
    std::ifstream in(std::string(ENGINE_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Rewrites a file as a spreadsheet export does: a fixed three-byte prefix and CRLF line ends.
std::string AsSpreadsheetWritesIt(const std::string &text) {
    std::string crlf = "\xEF\xBB\xBF";
    for (char c : text) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return crlf;
}

// Joins the printed findings, one per line, for failure messages.
std::string Findings(const TagFile &file) {
    std::string all;
    for (const ConfigFinding &finding : file.findings) {
        all += FindingText(finding) + "\n";
    }
    return all;
}

TEST(TagFile, ReadsEveryColumnInTheHeadersOrderWithDefaults) {
    // Both forms must give identical rows, so the parser has to drop the prefix and the carriage
    // returns.
    for (const std::string &text : {DataFile("line1-tags.csv"), AsSpreadsheetWritesIt(DataFile("line1-tags.csv"))}) {
        TagFile file = ParseTagFile("line1-tags.csv", text);
        ASSERT_TRUE(file.findings.empty()) << Findings(file);
        ASSERT_EQ(file.rows.size(), 7u);

        const TagRow &temperature = file.rows[0];
        EXPECT_EQ(temperature.line, 4);
        EXPECT_EQ(temperature.name, "line1/oven/temperature");
        EXPECT_EQ(temperature.address, "01DM00100");
        EXPECT_EQ(temperature.type, DataType::INT16);
        EXPECT_EQ(temperature.unit, "°C");
        EXPECT_EQ(temperature.scaling.scale, 0.1);
        EXPECT_EQ(temperature.scaling.offset, 0);
        EXPECT_EQ(temperature.description, "Oven 1, top zone");
        EXPECT_EQ(temperature.intervalMs, 500);
        EXPECT_EQ(temperature.deadband, 0.5);
        EXPECT_FALSE(temperature.writable);
        // orderGiven is true only when the order column has a value, as in row 2.
        EXPECT_FALSE(temperature.orderGiven);

        EXPECT_EQ(file.rows[1].description, "Setpoint, \"manual\" mode");
        EXPECT_TRUE(file.rows[1].writable);
        EXPECT_EQ(file.rows[2].line, 7);
        EXPECT_EQ(file.rows[2].order, WordOrder::HIGH_FIRST);
        EXPECT_TRUE(file.rows[2].orderGiven);

        const TagRow &door = file.rows[3];
        // An empty type stays nullopt for address resolution to fill from the address's kind.
        EXPECT_FALSE(door.type.has_value());
        EXPECT_EQ(door.order, WordOrder::LOW_FIRST);
        EXPECT_TRUE(door.scaling.IsIdentity());
        EXPECT_EQ(door.intervalMs, 0);
        EXPECT_EQ(door.deadband, 0);
        EXPECT_FALSE(door.writable);
        EXPECT_TRUE(door.unit.empty());

        EXPECT_EQ(file.rows[4].line, 10);
        EXPECT_TRUE(file.rows[6].writable);
    }
}

struct MistakeCase {
    const char *title;
    std::string text; // the header, then the rows from line 2
    int line;
    const char *what;
    const char *fix;
};

void PrintTo(const MistakeCase &c, std::ostream *out) {
    *out << c.title;
}

class TagFileMistakeTest : public ::testing::TestWithParam<MistakeCase> {};

// Each mistake gives exactly one PROBLEM, carrying the file name, the line, a what and a fix.
TEST_P(TagFileMistakeTest, NamesTheLineWhatIsWrongAndAFix) {
    const MistakeCase &c = GetParam();
    TagFile file = ParseTagFile("tags.csv", c.text);
    ASSERT_EQ(file.findings.size(), 1u) << Findings(file);
    const ConfigFinding &finding = file.findings[0];
    EXPECT_EQ(finding.severity, Severity::PROBLEM);
    EXPECT_EQ(finding.file, "tags.csv");
    EXPECT_EQ(finding.line, c.line) << finding.what;
    EXPECT_NE(finding.what.find(c.what), std::string::npos) << finding.what;
    EXPECT_NE(finding.fix.find(c.fix), std::string::npos) << finding.fix;
    // The row with the mistake is dropped, while the other rows stay.
    for (const TagRow &row : file.rows) {
        EXPECT_NE(row.line, c.line) << "a row with a problem is left out";
    }
}

std::string Row(const std::string &header, const std::string &row) {
    return header + "\nok/first,01DM00001\n" + row + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Header, TagFileMistakeTest,
    ::testing::Values(
        MistakeCase{"unknown column", "name,address,descripton\na,01DM00100,x\n", 1, "unknown column \"descripton\"",
                    "did you mean description?"},
        MistakeCase{"semicolons", "Name;Address;Type\na;01DM00100;int16\n", 1,
                    "the header \"Name;Address;Type\" is one column: its fields are separated by semicolons",
                    "comma delimited"},
        MistakeCase{"column twice", "name,address,unit,Unit\n", 1, "unit comes twice, as columns 3 and 4", "keep one"},
        MistakeCase{"no address column", "name,type\na,int16\n", 1, "no address column", "name and address"},
        MistakeCase{"column without a name", "name,,address\n", 1, "column 2 of the header has no name",
                    "name every column"},
        MistakeCase{"empty file", "", 0, "no header row", "name,address"},
        MistakeCase{"header alone", "# tags\nname,address\n", 2, "no tag follows the header", "add a row"},
        MistakeCase{"empty rows alone", "name,address\n,\n,\n", 1, "no tag follows the header", "add a row"},
        MistakeCase{"broken CSV", "name,address\na,01DM00100\n\"b,01DM00101\n", 3, "never closed", "close it"}));

// 200 characters are allowed and 201 are refused. Names reserved for the connector's own topics
// are refused with a free alternative.
INSTANTIATE_TEST_SUITE_P(
    Names, TagFileMistakeTest,
    ::testing::Values(
        MistakeCase{"empty name", Row("name,address", ",01DM00100"), 3, "the name is empty", "line1/oven"},
        MistakeCase{"leading slash", Row("name,address", "/a/b,01DM00100"), 3, "starts with /", "prefix"},
        MistakeCase{"empty level", Row("name,address", "a//b,01DM00100"), 3, "empty level", "one /"},
        MistakeCase{"trailing slash", Row("name,address", "a/b/,01DM00100"), 3, "empty level", "none at the end"},
        MistakeCase{"MQTT wildcard +", Row("name,address", "a/+/b,01DM00100"), 3, "holds +, a wildcard",
                    "ASCII letters"},
        MistakeCase{"MQTT wildcard #", Row("name,address", "a#,01DM00100"), 3, "holds #", "ASCII letters"},
        MistakeCase{"space", Row("name,address", "oven temp,01DM00100"), 3, "holds a space", "ASCII letters"},
        MistakeCase{"not ASCII", Row("name,address", "température,01DM00100"), 3, "holds \"é\"", "ASCII letters"},
        MistakeCase{"too long", Row("name,address", std::string(201, 'a') + ",01DM00100"), 3, "201 characters",
                    "at most 200"},
        MistakeCase{"the connector's status topic", Row("name,address", "status,01DM00100"), 3,
                    "topic kelomr mqtt keeps", "plant/status"},
        MistakeCase{"a station topic", Row("name,address", "station/01,01DM00100"), 3, "topic kelomr mqtt keeps",
                    "plant/station/01"},
        MistakeCase{"a write topic", Row("name,address", "oven/set,01DM00100"), 3, "takes writes on", "oven/setpoint"},
        MistakeCase{"a write's answer topic", Row("name,address", "oven/set/result,01DM00100"), 3, "takes writes on",
                    "oven/setpoint"},
        MistakeCase{"name taken", Row("name,address", "ok/first,01DM00100"), 3, "taken by line 2", "a name of its own"},
        MistakeCase{"no address", Row("name,address", "a,"), 3, "no address", "01DM00100"}));

// Numbers must be finite with a point as the decimal sign, and intervals must be whole
// milliseconds from 1 to 86400000. A field count above the header's is refused.
INSTANTIATE_TEST_SUITE_P(
    Columns, TagFileMistakeTest,
    ::testing::Values(
        MistakeCase{"type misspelt", Row("name,address,type", "a,01DM00100,flaot32"), 3, "unknown type \"flaot32\"",
                    "did you mean float32?"},
        MistakeCase{"order unknown", Row("name,address,type,order", "a,01DM00100,int32,big-endian"), 3, "unknown order",
                    "high-first"},
        MistakeCase{"scale 0", Row("name,address,scale", "a,01DM00100,0"), 3, "the scale is 0", "like 0.1"},
        MistakeCase{"decimal comma", Row("name,address,scale", "a,01DM00100,\"0,1\""), 3, "is not a number",
                    "a point as decimal sign"},
        MistakeCase{"scale not finite", Row("name,address,scale", "a,01DM00100,inf"), 3, "is not a number", "like 0.1"},
        MistakeCase{"offset not a number", Row("name,address,offset", "a,01DM00100,ten"), 3,
                    "the offset \"ten\" is not a number", "-273.15"},
        MistakeCase{"unit with a backslash", Row("name,address,unit", "a,01DM00100,m\\s"), 3, "backslash", "m/s"},
        MistakeCase{"unit too long", Row("name,address,unit", "a,01DM00100," + std::string(33, 'u')), 3,
                    "longer than 32 bytes", "description"},
        MistakeCase{"description over two lines", Row("name,address,description", "a,01DM00100,\"top\nzone\""), 3,
                    "line break", "one line"},
        MistakeCase{"interval 0", Row("name,address,interval", "a,01DM00100,0"), 3, "from 1 to 86400000",
                    "1000 for a second"},
        MistakeCase{"interval with a unit", Row("name,address,interval", "a,01DM00100,1s"), 3,
                    "not a whole number of milliseconds", "1000 for a second"},
        MistakeCase{"interval above a day", Row("name,address,interval", "a,01DM00100,86400001"), 3,
                    "not a whole number", "milliseconds"},
        MistakeCase{"interval negative", Row("name,address,interval", "a,01DM00100,-5"), 3, "not a whole number",
                    "milliseconds"},
        MistakeCase{"deadband below 0", Row("name,address,deadband", "a,01DM00100,-1"), 3, "below 0", "like 0.5"},
        MistakeCase{"writable neither yes nor no", Row("name,address,writable", "a,01DM00100,maybe"), 3,
                    "writable is \"maybe\"", "yes or no"},
        MistakeCase{"order on one word", Row("name,address,type,order", "a,01DM00100,int16,high-first"), 3,
                    "an int16 is not two or four words", "leave order empty"},
        MistakeCase{"scale on a bool", Row("name,address,type,scale", "a,01DM0010001,bool,2"), 3,
                    "apply to numbers, not to a bool", "leave scale"},
        MistakeCase{"deadband on a string", Row("name,address,type,deadband", "a,01DM00100S4,string,1"), 3,
                    "deadband applies to numbers", "leave deadband empty"},
        MistakeCase{"a comma too many", Row("name,address,unit", "a,01DM00100,kg,m"), 3,
                    "4 fields where the header names 3", "in quotes"},
        MistakeCase{"device with levels", Row("name,address,device", "a,01DM00100,line1/press"), 3,
                    "the device \"line1/press\" holds /", "the row's name takes the levels"},
        MistakeCase{"device with a space", Row("name,address,device", "a,01DM00100,press 1"), 3, "holds a space",
                    "like press1"},
        MistakeCase{"device with a wildcard", Row("name,address,device", "a,01DM00100,press+"), 3, "holds \"+\"",
                    "one level of ASCII letters"},
        MistakeCase{"device too long", Row("name,address,device", "a,01DM00100," + std::string(65, 'd')), 3,
                    "65 characters", "at most 64"}));

// The column header matches whatever its case, as "Device" shows. Dots, underscores and hyphens
// are kept, and a row without the field gets an empty device.
TEST(TagFile, ARowsDeviceIsReadAsWrittenAndEmptyWhenLeftOut) {
    TagFile file = ParseTagFile("tags.csv", "name,address,Device\n"
                                            "speed,01DM00100,Press_1.a-b\n"
                                            "count,01DM00101\n");
    ASSERT_TRUE(file.findings.empty()) << Findings(file);
    ASSERT_EQ(file.rows.size(), 2u);
    EXPECT_EQ(file.rows[0].device, "Press_1.a-b");
    EXPECT_EQ(file.rows[1].device, "");
}

TEST(TagFile, NamesEveryMistakeInOneReadingAndKeepsTheGoodRows) {
    TagFile file = ParseTagFile("tags.csv", "name,address,type,scale\n"
                                            "a,01DM00100,flaot32,0\n" // two mistakes in one row
                                            "b,01DM00101,int16\n"     // the empty scale left out
                                            ",,,,,\n"                 // a spreadsheet's empty row
                                            "c,,int16,\n");
    ASSERT_EQ(file.findings.size(), 3u) << "the empty row is skipped, not refused for its field count\n"
                                        << Findings(file);
    EXPECT_EQ(file.findings[0].line, 2);
    EXPECT_EQ(file.findings[1].line, 2);
    EXPECT_EQ(file.findings[2].line, 5);
    ASSERT_EQ(file.rows.size(), 1u);
    EXPECT_EQ(file.rows[0].name, "b");
    // The format is "file:line: what", then an indented fix line.
    EXPECT_EQ(FindingText(file.findings[2]), "tags.csv:5: the row has no address\n"
                                             "    fix: write the tag's address, like 01DM00100");
}

TEST(TagFile, AListOfTwoThousandTagsIsOrdinary) {
    std::string text = "name,address,type,unit,scale,description,writable\n";
    for (int i = 0; i < 2000; ++i) {
        text += "line" + std::to_string(i / 100) + "/tag" + std::to_string(i) + ",01DM" +
                std::to_string(10000 + 2 * i) + ",int32,°C,0.1,\"Zone " + std::to_string(i) + ", upper\",no\n";
    }
    TagFile file = ParseTagFile("big.csv", text);
    EXPECT_TRUE(file.findings.empty()) << Findings(file);
    ASSERT_EQ(file.rows.size(), 2000u);
    EXPECT_EQ(file.rows.back().line, 2001);
}

// Each file that is no tag file gives exactly one finding and no rows.
TEST(TagFile, FilesThatAreNoTagFilesGetOneFinding) {
    testsupport::TempFolder folder("tagfile");
    std::string huge = folder.File("huge.csv");
    std::ofstream(huge).close();
    // truncate grows the empty file to one byte over LARGEST_TAG_FILE without writing any data.
    ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(LARGEST_TAG_FILE) + 1), 0);
    struct Case {
        std::string path;
        const char *what;
    } cases[] = {
        {huge, "larger than 16 MiB"},
        {folder.WriteFile("image.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16)), "not UTF-8"},
        {folder.File("missing.csv"), "No such file"},
        {folder.Path(), "is a folder"},
    };
    for (const Case &c : cases) {
        TagFile file = ReadTagFile(c.path);
        ASSERT_EQ(file.findings.size(), 1u) << Findings(file);
        EXPECT_NE(file.findings[0].what.find(c.what), std::string::npos) << file.findings[0].what;
        EXPECT_TRUE(file.rows.empty());
    }
    // read.file keeps the path that was read.
    TagFile read = ReadTagFile(folder.WriteFile("good.csv", DataFile("line1-tags.csv")));
    EXPECT_EQ(read.file, folder.File("good.csv"));
    EXPECT_EQ(read.rows.size(), 7u) << Findings(read);
}

} // namespace
} // namespace kelomr
