// kelomr with a tag file, as an integrator meets it: rows read by name as
// their types make of the controller's words, written and read back as raw
// words, refused when the file does not mark them writable or the value does
// not fit, names and patterns that choose nothing told with what was likely
// meant, every mistake of a tag file named by file and line, and outputs
// that carry names and units.
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/host/cli_fixture.h"
#include "tests/output/line_protocol.h"

namespace {

// One row of each type, both orders, a scale and an offset.
const char *const TAGS = "name,address,type,order,scale,offset,unit,description,writable\n"
                         "oven/door,01DM0050003,bool,,,,,\"bit 3, the door\",yes\n"
                         "oven/running,01TS00007,,,,,,,no\n"
                         "oven/temperature,01DM00510,int16,,0.1,-10,°C,\"zone 1, top\",no\n"
                         "oven/setpoint,01DM00511,int16,,0.1,-10,°C,,yes\n"
                         "oven/raw,01DM00512,,,,,,,yes\n"
                         "press/count,01DM00514,int32,,,,,,yes\n"
                         "press/count-high,01DM00516,uint32,high-first,,,,,yes\n"
                         "press/total,01DM00520,int64,,,,,,yes\n"
                         "press/serial,01DM00524,uint64,high-first,,,,,yes\n"
                         "press/force,01DM00528,float32,,,,kN,,yes\n"
                         "press/force-high,01DM00530,float32,high-first,,,kN,,yes\n"
                         "press/force-f,01DM00532F,,,,,kN,,yes\n"
                         "press/energy,01DM00536,float64,,,,kWh,,yes\n"
                         "press/energy-high,01DM00540,float64,high-first,,,kWh,,yes\n"
                         "recipe/step,01DM00544,bcd16,,,,,,yes\n"
                         "recipe/number,01DM00546B,,,,,,,yes\n"
                         "recipe/number-high,01DM00548,bcd32,high-first,,,,,yes\n"
                         "recipe/name,01DM00550S6,,,,,,,yes\n"
                         "timer/value,01TV00007,int16,,,,,,yes\n";

// One row as read shows it: the tag name and the rest of its output line, unit included when the
// row has one.
struct Row {
    const char *name;
    const char *shown; // what read prints, worked out by hand from the words below
};

// Presets the simulated controller with the words every row of TAGS reads, then writes TAGS into
// the test's folder; each test passes tags_ with --tags.
class KelomrTagsTest : public KelomrTest {
  protected:
    void SetUp() override {
        KelomrTest::SetUp();
        // When the base fixture skipped the test, no memory is preset and no file written.
        if (IsSkipped()) {
            return;
        }
        // Bit 3 of DM 500 is set, so oven/door at 01DM0050003 reads 1; the timer flag below makes
        // oven/running read 1.
        Preset(CS_DM, 500, {0x0008});
        Preset(CS_TIMER_FLAG, 7, {1});
        // DM 510 is 0x00D7 = 215, and 215 × 0.1 − 10 = 11.5 for oven/temperature; DM 512 has no
        // type and reads as the plain 65535.
        Preset(CS_DM, 510, {0x00D7, 0x0064, 0xFFFF});                 // 21.5 - 10; 10 - 10; 65535
        // With no order the low word comes first: DM 514–515 make 0xFFFFFFFE, which int32 reads as
        // −2, while high-first DM 516–517 make 0x80000001.
        Preset(CS_DM, 514, {0xFFFE, 0xFFFF, 0x8000, 0x0001});         // -2; 0x80000001
        Preset(CS_DM, 520, {0x0000, 0x0000, 0x0000, 0x8000});         // -2^63
        Preset(CS_DM, 524, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE});         // 2^64 - 2
        // DM 528–529 low-first and DM 530–531 high-first both make 0x40500000, so press/force and
        // press/force-high show the same value.
        Preset(CS_DM, 528, {0x0000, 0x4050, 0x4050, 0x0000});         // 3.25 twice
        Preset(CS_DM, 532, {0x0000, 0xC020});                         // -2.5
        Preset(CS_DM, 536, {0x0000, 0x0000, 0x0000, 0xBFF8});         // -1.5
        Preset(CS_DM, 540, {0x4059, 0x0000, 0x0000, 0x0000});         // 100
        // recipe/step takes DM 544 as BCD 42, and the B row at DM 546 takes 0x5678 then 0x1234
        // low-first as 12345678; no row reads DM 545.
        Preset(CS_DM, 544, {0x0042, 0x0000, 0x5678, 0x1234});         // 42; 12345678
        // DM 548–549 are the high-first BCD32 and DM 550–552 the three words of the six-character
        // S6 row.
        Preset(CS_DM, 548, {0x1234, 0x5678, 0x4B65, 0x6C4F, 0x4D52}); // 12345678; "KelOMR"
        Preset(CS_TIMER_VALUE, 7, {0x8000});                          // -32768
        // The full path goes to --tags; messages name the file as tags.csv with a line number.
        tags_ = folder_ + "/tags.csv";
        WriteFile(tags_, TAGS);
    }

    std::string tags_;
};

// Expected output in the order the rows stand in TAGS, built once and shared by the read, influx
// and count checks.
const std::vector<Row> &Rows() {
    static const std::vector<Row> rows = {
        {"oven/door", "1"},
        {"oven/running", "1"},
        {"oven/temperature", "11.5 °C"},
        {"oven/setpoint", "0 °C"},
        {"oven/raw", "65535"},
        {"press/count", "-2"},
        {"press/count-high", "2147483649"},
        {"press/total", "-9223372036854775808"},
        {"press/serial", "18446744073709551614"},
        {"press/force", "3.25 kN"},
        {"press/force-high", "3.25 kN"},
        {"press/force-f", "-2.5 kN"},
        {"press/energy", "-1.5 kWh"},
        {"press/energy-high", "100 kWh"},
        {"recipe/step", "42"},
        {"recipe/number", "12345678"},
        {"recipe/number-high", "12345678"},
        {"recipe/name", "\"KelOMR\""},
        {"timer/value", "-32768"},
    };
    return rows;
}

TEST_F(KelomrTagsTest, ReadGivesEachRowByNameWhatItsWordsMake) {
    // With -q the output must hold exactly one line per name, as the count below requires; names
    // are given in file order.
    std::vector<std::string> arguments = {"read", "-q", "--tags", tags_};
    for (const Row &row : Rows()) {
        arguments.push_back(row.name);
    }
    RunOutcome run = Kelomr(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    // One line per row, in the order the names were given, so line i is checked against Rows()[i].
    ASSERT_EQ(lines.size(), Rows().size()) << run.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::istringstream line(lines[i]);
        std::string name;
        // The name is the first blank-separated word and the shown value is the rest after the
        // blanks, so a unit after a space stays part of it, as in 11.5 °C.
        line >> name;
        std::string shown;
        std::getline(line >> std::ws, shown);
        EXPECT_EQ(name, Rows()[i].name);
        EXPECT_EQ(shown, Rows()[i].shown) << name;
    }
}

// Each line is line protocol with the field type of the row's type: a
// series keeps one type whatever the value.
TEST_F(KelomrTagsTest, InfluxLinesCarryNameStationUnitAndAFieldOfTheRowsType) {
    // No names after --tags: every row of the file is read, which the count of points at the end
    // checks.
    RunOutcome run = Kelomr({"read", "-q", "--tags", tags_, "--format", "influx"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, linetest::Point> points;
    for (const std::string &line : Lines(run.out)) {
        linetest::Point point;
        std::string why;
        ASSERT_TRUE(linetest::ParseLine(line, &point, &why)) << line << ": " << why;
        EXPECT_EQ(point.measurement, "kelomr");
        // Copied into a map so each tag can be looked up by key; a missing key reads as empty and
        // fails its check.
        std::map<std::string, std::string> tags(point.tags.begin(), point.tags.end());
        EXPECT_EQ(tags["station"], "01");
        ASSERT_EQ(point.fields.size(), 1u);
        EXPECT_EQ(point.fields[0].first, "value") << line;
        EXPECT_TRUE(point.hasTime);
        // Keyed by name, so 19 distinct points means every row came exactly once.
        points[tags["name"]] = point;
        if (tags["name"] == "oven/temperature") {
            EXPECT_EQ(tags["unit"], "°C");
        }
    }
    ASSERT_EQ(points.size(), Rows().size()) << run.out;
    using linetest::FieldValue;
    EXPECT_EQ(points["oven/door"].fields[0].second, FieldValue(true));
    EXPECT_EQ(points["oven/temperature"].fields[0].second, FieldValue(11.5));
    // Field types follow the row: bool for the bit, float for any scaled row, integer for the
    // untyped 65535, unsigned for the uint64, string for the S row.
    EXPECT_EQ(points["oven/setpoint"].fields[0].second, FieldValue(0.0)) << "scaled: a float even when whole";
    EXPECT_EQ(points["oven/raw"].fields[0].second, FieldValue(int64_t{65535}));
    EXPECT_EQ(points["press/serial"].fields[0].second, FieldValue(uint64_t{18446744073709551614ULL}));
    EXPECT_EQ(points["press/energy-high"].fields[0].second, FieldValue(100.0));
    EXPECT_EQ(points["recipe/name"].fields[0].second, FieldValue(std::string("KelOMR")));
}

// One write: the tag and value given on the command line, and the area, address and words expected
// there afterwards.
struct WriteCase {
    const char *name;
    const char *value;
    uint8_t area;
    uint32_t address;
    std::vector<uint16_t> words; // the raw words afterwards
};

TEST_F(KelomrTagsTest, EachWritableRowIsWrittenAndReadsBackAsItsRawWords) {
    // Worked words: −70000 is 0xFFFEEE90 as int32, low word first; 87654321 as BCD is 0x87654321,
    // low word first; AB fills the first of name's three words and zeroes the other two.
    const std::vector<WriteCase> cases = {
        {"oven/door", "0", CS_DM, 500, {0x0000}},
        {"oven/setpoint", "12.34", CS_DM, 511, {223}}, // (12.34 + 10) / 0.1 = 223.4, rounded
        {"oven/raw", "4660", CS_DM, 512, {0x1234}},
        {"press/count", "-70000", CS_DM, 514, {0xEE90, 0xFFFE}},
        {"press/count-high", "4294967295", CS_DM, 516, {0xFFFF, 0xFFFF}},
        {"press/total", "1", CS_DM, 520, {1, 0, 0, 0}},
        {"press/serial", "18446744073709551615", CS_DM, 524, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        {"press/force", "-2.5", CS_DM, 528, {0x0000, 0xC020}},
        {"press/force-high", "-2.5", CS_DM, 530, {0xC020, 0x0000}},
        {"press/force-f", "3.25", CS_DM, 532, {0x0000, 0x4050}},
        {"press/energy", "100", CS_DM, 536, {0, 0, 0, 0x4059}},
        {"press/energy-high", "-1.5", CS_DM, 540, {0xBFF8, 0, 0, 0}},
        {"recipe/step", "9999", CS_DM, 544, {0x9999}},
        {"recipe/number", "87654321", CS_DM, 546, {0x4321, 0x8765}},
        {"recipe/number-high", "1", CS_DM, 548, {0x0000, 0x0001}},
        {"recipe/name", "AB", CS_DM, 550, {0x4142, 0x0000, 0x0000}},
        {"timer/value", "-1", CS_TIMER_VALUE, 7, {0xFFFF}},
    };
    // Each case runs its own write, and no two cases touch the same word, so each memory check
    // sees only its own write.
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        RunOutcome run = Kelomr({"write", "-q", "--tags", tags_, c.name, c.value});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // A write is confirmed by the name followed by two spaces and the word written.
        EXPECT_NE(run.out.find(std::string(c.name) + "  "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("written"), std::string::npos) << run.out;
        EXPECT_EQ(Memory(c.area, c.address, c.words.size()), c.words);
    }
}

TEST_F(KelomrTagsTest, NothingIsSentForARowNotWritableOrAValueOutsideItsRange) {
    struct Refused {
        std::vector<std::string> words; // name and value
        int exitCode;
        const char *told;
    };
    const Refused cases[] = {
        {{"oven/temperature", "20"}, 65, "tags.csv:4 does not mark it writable=yes"},
        {{"oven/running", "0"}, 65, "not writable"},
        {{"oven/*", "1"}, 65, "not writable"}, // the pattern takes a read-only row too
        {{"oven/setpoint", "5000"}, 65, "-3286.8 to 3266.7"},
        {{"recipe/number", "100000000"}, 65, "0 to 99999999"},
        {{"recipe/name", "too long"}, 65, "holds 6 characters"},
        {{"oven/setpint", "5"}, 64, "did you mean \"oven/setpoint\"?"},
        {{"press/count", "1", "2"}, 64, "one value"},
    };
    // DM 500–559 spans every DM row of TAGS, so any word written would show in the comparison at
    // the end.
    std::vector<uint16_t> before = Memory(CS_DM, 500, 60);
    // The controller's request count before the cases; none of them may add to it.
    uint64_t requests = Requests();
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.words[0]);
        std::vector<std::string> arguments = {"write", "-q", "--tags", tags_};
        arguments.insert(arguments.end(), c.words.begin(), c.words.end());
        RunOutcome run = Kelomr(arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.told), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(Requests(), requests) << "nothing was sent";
    EXPECT_EQ(Memory(CS_DM, 500, 60), before);
}

TEST_F(KelomrTagsTest, NamesAndPatternsThatChooseNothingAreToldWithWhatWasMeant) {
    struct Case {
        std::vector<std::string> names;
        const char *told;
    };
    // Exit 64 for each; 19 is every row of TAGS, and a bare prefix such as press is answered with
    // the pattern that would take its rows.
    const Case cases[] = {
        {{"oven/temprature"}, "no tag is named \"oven/temprature\"; did you mean \"oven/temperature\"?"},
        {{"Oven/door"}, "names are case-sensitive: \"oven/door\""},
        {{"press"}, "press/*"},
        {{"oven/door", "line2/*"}, "the pattern \"line2/*\" matches none of the 19 tag names"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> arguments = {"read", "--tags", tags_};
        arguments.insert(arguments.end(), c.names.begin(), c.names.end());
        RunOutcome run = Kelomr(arguments);
        EXPECT_EQ(run.exitCode, 64) << run.err;
        EXPECT_NE(run.err.find(c.told), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // None of the cases above reached the controller.
    EXPECT_EQ(Requests(), 0u);
    // A pattern crosses levels; the rows come in the file's order.
    RunOutcome run = Kelomr({"read", "-q", "--tags", tags_, "*force*", "oven/d*"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    // *force* takes the three press/force rows and oven/d* takes oven/door: four lines, oven/door
    // first though its pattern came second.
    ASSERT_EQ(lines.size(), 4u) << run.out;
    // rfind(x, 0) == 0 means the line begins with x.
    EXPECT_EQ(lines[0].rfind("oven/door", 0), 0u);
    EXPECT_EQ(lines[3].rfind("press/force-f", 0), 0u);
}

// A tag file with a mistake of each kind: check names every one by file and
// line and ends with 78; read, write and poll refuse the file before
// anything is sent.
TEST_F(KelomrTagsTest, EveryMistakeOfATagFileIsNamedByFileAndLine) {
    // The header has an interval column and no unit or description, so each row has seven fields;
    // the comment on each row is its line number in the file.
    const std::string bad = folder_ + "/bad.csv";
    WriteFile(bad, "name,address,type,order,scale,interval,writable\n"
                   "good,01DM00100,int32,,,,\n"            // 2
                   "bad name,01DM00102,,,,,\n"             // 3: a blank in the name
                   "good,01DM00103,,,,,\n"                 // 4: the name again
                   "nowhere,07DM00100,,,,,\n"              // 5: no such station
                   "area,01DX00100,,,,,\n"                 // 6: no such area
                   "type,01DM00104,double,,,,\n"           // 7: no such type
                   "misfit,01TV00007,int32,,,,\n"          // 8: a type that does not fit
                   "odd,01DM00105,float32,,,,\n"           // 9: a float at an odd word (a warning)
                   "w1,01DM00200,int32,,,,yes\n"           // 10
                   "w2,01DM00201,,,,,yes\n"                // 11: writes a word w1 writes
                   "order,01DM00300,int16,high-first,,,\n" // 12: order for one word
                   "scale,01DM00301,,,zero,,\n"            // 13: no number
                   "interval,01DM00302,,,,fast,\n"         // 14: no interval
                   "writable,01DM00303,,,,,maybe\n");      // 15: neither yes nor no
    // check reads the whole file and reports every mistake on out, ending with exit 78.
    RunOutcome run = Kelomr({"check", "--tags", bad});
    EXPECT_EQ(run.exitCode, 78) << run.out << run.err;
    for (int line = 3; line <= 15; ++line) {
        if (line == 10) {
            continue;
        }
        EXPECT_NE(run.out.find("bad.csv:" + std::to_string(line) + ": "), std::string::npos) << "line " << line << "\n"
                                                                                             << run.out;
    }
    // The odd-word float is still named by file and line, as a warning.
    EXPECT_NE(run.out.find("bad.csv:9: warning: a float32 at the odd word 105"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("station 07 is not in kelOMR01.int"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("bad.csv:2:"), std::string::npos) << "a good row is not named";

    uint64_t requests = Requests(); // check asked the controller who it is
    for (std::vector<std::string> command :
         {std::vector<std::string>{"read", "good"}, std::vector<std::string>{"write", "good", "1"},
          std::vector<std::string>{"poll", "--count", "1"}}) {
        // --tags and the file go right after the command word, before its names or options.
        command.insert(command.begin() + 1, {"--tags", bad});
        RunOutcome refused = Kelomr(command);
        EXPECT_EQ(refused.exitCode, 78) << command[0] << "\n" << refused.err;
        EXPECT_NE(refused.err.find("bad.csv:11: writable rows overlap"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("nothing was done"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(Requests(), requests);
}

// CSV keeps its six columns first and adds name and unit; JSON lines add
// name and unit keys; the address stays in both.
TEST_F(KelomrTagsTest, PollLinesCarryNameAndUnitBesideTheAddress) {
    RunOutcome csv = Kelomr({"poll", "-q", "--count", "1", "--tags", tags_, "oven/*"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    std::vector<std::vector<std::string>> records = CsvRecords(csv.out);
    // A header record and one record per oven row.
    ASSERT_EQ(records.size(), 6u) << csv.out;
    EXPECT_EQ(records[0],
              (std::vector<std::string>{"time", "tag", "value", "result", "latency_ms", "error", "name", "unit"}));
    std::map<std::string, std::vector<std::string>> byName;
    for (size_t i = 1; i < records.size(); ++i) {
        ASSERT_EQ(records[i].size(), 8u);
        // Keyed by the name column, index 6; the value column holds the number without its unit,
        // which goes to column 7.
        byName[records[i][6]] = records[i];
    }
    EXPECT_EQ(byName["oven/temperature"][1], "01DM00510");
    EXPECT_EQ(byName["oven/temperature"][2], "11.5");
    EXPECT_EQ(byName["oven/temperature"][7], "°C");
    EXPECT_EQ(byName["oven/door"][2], "1");

    // A row of each kind for JSON: a float with an F address, a string and a timer bit.
    RunOutcome json = Kelomr({"poll", "-q", "--count", "1", "--format", "json", "--tags", tags_, "press/force-f",
                              "recipe/name", "oven/running"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    std::vector<std::string> lines = Lines(json.out);
    ASSERT_EQ(lines.size(), 3u) << json.out;
    std::map<std::string, nlohmann::json> parsed;
    for (const std::string &line : lines) {
        nlohmann::json one = nlohmann::json::parse(line);
        parsed[one["name"].get<std::string>()] = one;
    }
    EXPECT_EQ(parsed["press/force-f"]["tag"], "01DM00532F");
    EXPECT_EQ(parsed["press/force-f"]["value"], -2.5);
    EXPECT_EQ(parsed["press/force-f"]["unit"], "kN");
    EXPECT_EQ(parsed["recipe/name"]["value"], "KelOMR");
    EXPECT_EQ(parsed["oven/running"]["value"], true) << "bools are true and false in JSON";
}

// The table: a name, its value with its unit, and the row's description.
TEST_F(KelomrTagsTest, TheTableShowsNamesValuesWithUnitsAndDescriptions) {
    // Runs as on a terminal 100 columns wide, where poll shows its table.
    RunSettings terminal;
    terminal.terminal = true;
    terminal.columns = 100;
    RunOutcome run = RunToEnd(
        KelomrCommand({"poll", "-q", "--count", "2", "--interval", "50", "--tags", tags_, "oven/*"}), terminal);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("NAME"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("oven/temperature"), std::string::npos);
    EXPECT_NE(run.out.find("11.5 °C"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("zone 1, top"), std::string::npos) << run.out;
}

// A BCD digit above 9 fails the row with the words named; its neighbours
// read in the same block are not held up.
TEST_F(KelomrTagsTest, ARowWhoseWordsMakeNoValueFailsAloneWithItsWordsNamed) {
    // Overwrites only the B row's two words; the other recipe rows keep the words SetUp gave.
    Preset(CS_DM, 546, {0x5678, 0x1A34});
    RunOutcome run = Kelomr({"read", "--tags", tags_, "recipe/*"});
    // Exit 1 when a row fails; the failing row goes to err with the words it read, the others
    // still to out.
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("recipe/number: RC_ITEM_ERROR"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("5678 1A34"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("recipe/step"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("recipe/number-high"), std::string::npos) << run.out;
}

} // namespace
