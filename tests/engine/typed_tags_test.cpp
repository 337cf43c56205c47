// Rows of a tag file read and written by the engine through the shipped
// driver against a simulated controller with known memory: each value
// against what the raw words make by hand, each write read back as raw
// words at the controller, the driver's parsed addresses in the tag file's
// terms, and scan classes counted at the controllers.
#include <algorithm>
#include <iterator>

#include "host/engine/typed_tag.h"
#include "tests/engine/engine_fixture.h"

namespace {

using namespace std::chrono_literals;
using enginetest::AREA_DM;
using enginetest::EngineTest;
using enginetest::ReadingsOf;
using kelomr::Event;
using kelomr::EventKind;
using kelomr::Reading;
using kelomr::TypedValue;

// These are the area codes the simulator's word reads and writes take for the timer flags and
// timer values, alongside AREA_DM.
constexpr uint8_t AREA_TIMER_FLAG = 0x09;
constexpr uint8_t AREA_TIMER_VALUE = 0x89;

// The rows under test: one of each type, both orders, scales and offsets.
// Every row is writable, so that each can be written back below.
const char *const TAG_FILE = "name,address,type,order,scale,offset,unit,writable\n"
                             "bit,01DM0050003,bool,,,,,yes\n"
                             "flag,01TS00007,,,,,,yes\n"
                             "int16,01DM00510,int16,,,,,yes\n"
                             "scaled,01DM00511,int16,,0.1,-10,degC,yes\n"
                             "uint16,01DM00512,,,,,,yes\n"
                             "int32,01DM00514,int32,,,,,yes\n"
                             "int32-high,01DM00516,int32,high-first,,,,yes\n"
                             "uint32,01DM00518,uint32,,,,,yes\n"
                             "int64,01DM00520,int64,,,,,yes\n"
                             "uint64-high,01DM00524,uint64,high-first,,,,yes\n"
                             "float32,01DM00528,float32,,,,,yes\n"
                             "float32-high,01DM00530,float32,high-first,,,,yes\n"
                             "float-f,01DM00532F,,,,,,yes\n"
                             "float-f-scaled,01DM00534F,,,2,1,,yes\n"
                             "float64,01DM00536,float64,,,,,yes\n"
                             "float64-high,01DM00540,float64,high-first,,,,yes\n"
                             "bcd16,01DM00544,bcd16,,,,,yes\n"
                             "bcd32-b,01DM00546B,,,,,,yes\n"
                             "bcd32-high,01DM00548,bcd32,high-first,,,,yes\n"
                             "text,01DM00550S6,,,,,,yes\n"
                             "timer,01TV00007,int16,,,,,yes\n"
                             "timer-bcd,01TV00008,bcd16,,,,,yes\n"
                             "int32-scaled,01DM00554,int32,,0.01,,,yes\n";

// One run of words, written at an area from a starting address before each test.
struct Memory {
    uint8_t area;
    uint32_t address;
    std::vector<uint16_t> words;
};

// The controller's memory, and what each row makes of it, worked out by
// hand from the words.
const std::vector<Memory> &KnownMemory() {
    // Built once and shared. SetUp writes all of it, so every test starts from the same memory.
    // One run may feed several rows: DM 510 to 512 hold int16, scaled and uint16. For the scaled
    // row, 0xFF38 reads as -200 and 0x00D7 = 215 gives 215 × 0.1 - 10 = 11.5.
    static const std::vector<Memory> memory = {
        {AREA_DM, 500, {0x0008}},
        {AREA_TIMER_FLAG, 7, {1}},
        {AREA_DM, 510, {0xFF38, 0x00D7, 0xFFFF}},         // -200; 215 × 0.1 - 10; 65535
        {AREA_DM, 514, {0x2345, 0xFEDC, 0xFEDC, 0x2345}}, // 0xFEDC2345 twice
        {AREA_DM, 518, {0x0001, 0x8000}},                 // 0x80000001
        {AREA_DM, 520, {0x0004, 0x0003, 0x0002, 0x8001}}, // 0x8001000200030004
        {AREA_DM, 524, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE}}, // 2^64 - 2
        {AREA_DM, 528, {0x0000, 0x4050, 0x4050, 0x0000}}, // 3.25 twice
        {AREA_DM, 532, {0x0000, 0xC020, 0x0000, 0x3FC0}}, // -2.5; 1.5 × 2 + 1
        {AREA_DM, 536, {0x0000, 0x0000, 0x0000, 0xBFF8}}, // -1.5
        {AREA_DM, 540, {0x4059, 0x0000, 0x0000, 0x0000}}, // 100.0
        {AREA_DM, 544, {0x1234, 0x0000, 0x5678, 0x1234}}, // 1234; 12345678
        {AREA_DM, 548, {0x1234, 0x5678}},                 // 12345678
        {AREA_DM, 550, {0x4B65, 0x6C4F, 0x4D52}},         // "KelOMR"
        {AREA_DM, 554, {0xFFFF, 0xFFFF}},                 // -1 × 0.01
        {AREA_TIMER_VALUE, 7, {0x8000, 0x0120}},          // -32768; BCD 120
    };
    return memory;
}

struct ReadCase {
    const char *name;
    TypedValue value;
};

// These follow the tag file's row order. The read test pairs them by index and checks the names
// first.
std::vector<ReadCase> ExpectedReadings() {
    return {
        {"bit", TypedValue::Bool(true)},
        {"flag", TypedValue::Bool(true)},
        {"int16", TypedValue::Signed(-200)},
        {"scaled", TypedValue::Real(11.5)},
        {"uint16", TypedValue::Signed(65535)},
        {"int32", TypedValue::Signed(static_cast<int32_t>(0xFEDC2345u))},
        {"int32-high", TypedValue::Signed(static_cast<int32_t>(0xFEDC2345u))},
        {"uint32", TypedValue::Signed(0x80000001LL)},
        {"int64", TypedValue::Signed(static_cast<int64_t>(0x8001000200030004ULL))},
        {"uint64-high", TypedValue::Unsigned(0xFFFFFFFFFFFFFFFEULL)},
        {"float32", TypedValue::Real(3.25)},
        {"float32-high", TypedValue::Real(3.25)},
        {"float-f", TypedValue::Real(-2.5)},
        {"float-f-scaled", TypedValue::Real(4.0)},
        {"float64", TypedValue::Real(-1.5)},
        {"float64-high", TypedValue::Real(100.0)},
        {"bcd16", TypedValue::Signed(1234)},
        {"bcd32-b", TypedValue::Signed(12345678)},
        {"bcd32-high", TypedValue::Signed(12345678)},
        {"text", TypedValue::Text("KelOMR")},
        {"timer", TypedValue::Signed(-32768)},
        {"timer-bcd", TypedValue::Signed(120)},
        {"int32-scaled", TypedValue::Real(-0.01)},
    };
}

class TypedTagTest : public EngineTest {
  protected:
    // The base setup starts the engine test. Each test then gets one simulated station holding
    // KnownMemory.
    void SetUp() override {
        EngineTest::SetUp();
        // A skipped base setup may leave no plant to write to, so nothing more is done.
        if (IsSkipped()) {
            return;
        }
        MakePlant(1);
        // A failed write aborts the setup, so no test runs against partial memory.
        for (const Memory &memory : KnownMemory()) {
            ASSERT_TRUE(
                Station(1).WriteWords(0, 1, memory.area, memory.address, memory.words.data(), memory.words.size()));
        }
    }

    // The engine with the tag file resolved; its rows with no finding.
    std::unique_ptr<kelomr::Engine> Resolved(const std::string &text, kelomr::TagList *list,
                                             const kelomr::EngineSettings &settings) {
        // Open may give null. The list is then left as it was, and the caller's ASSERT on the
        // engine catches it.
        std::unique_ptr<kelomr::Engine> engine = Open(settings);
        if (engine) {
            *list = engine->ResolveTagFile(kelomr::ParseTagFile("tags.csv", text));
            // Every finding fails the test, since each tag file resolved through here is meant to
            // resolve fully. The test that expects findings calls ResolveTagFile itself.
            for (const kelomr::ConfigFinding &finding : list->findings) {
                ADD_FAILURE() << kelomr::FindingText(finding);
            }
        }
        return engine;
    }

    // One wanted tag per resolved row, in row order, so the engine's tag i stays row i. WantedRow
    // is given 20 ms for every row, yet rows naming their own interval, as in the scan class test,
    // are read at those intervals.
    static std::vector<kelomr::WantedTag> WantedTags(const kelomr::TagList &list) {
        std::vector<kelomr::WantedTag> wantedTags;
        for (const kelomr::ResolvedTag &tag : list.tags) {
            wantedTags.push_back(kelomr::WantedRow(tag, 20ms));
        }
        return wantedTags;
    }

    // The row of that name; a failure when there is none.
    static const kelomr::ResolvedTag *Row(const kelomr::TagList &list, const std::string &name) {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function and
        // need a void return type.
        auto row = std::find_if(list.tags.begin(), list.tags.end(),
                                [&name](const kelomr::ResolvedTag &tag) { return tag.row.name == name; });
        EXPECT_NE(row, list.tags.end()) << name;
        return row != list.tags.end() ? &*row : nullptr;
    }

    // Reads straight from the simulated station, not through the engine, so a write is checked as
    // it landed at the controller. A failed read is reported but still returns the zero-filled
    // words.
    std::vector<uint16_t> Words(uint8_t area, uint32_t address, size_t count) {
        std::vector<uint16_t> words(count);
        EXPECT_TRUE(Station(1).ReadWords(0, 1, area, address, words.data(), count));
        return words;
    }
};

TEST_F(TypedTagTest, EveryRowReadsWhatItsWordsMake) {
    kelomr::TagList list;
    kelomr::EngineSettings settings = Settings();
    // A single round gives each row exactly one reading.
    settings.rounds = 1;
    std::unique_ptr<kelomr::Engine> engine = Resolved(TAG_FILE, &list, settings);
    ASSERT_TRUE(engine);
    std::vector<ReadCase> expected = ExpectedReadings();
    ASSERT_EQ(list.tags.size(), expected.size());
    engine->SetTags(WantedTags(list));
    // The reset keeps SetUp's writes out of the counters, so areaReads counts only the engine's
    // reads.
    Station(1).ResetCounters();
    kelomr::EngineError error;
    ASSERT_TRUE(engine->Start(&error)) << error.text;
    std::vector<Event> events = Collect(*engine, nullptr);

    // The index pairs row, engine tag, readings and expected value alike.
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        ASSERT_EQ(list.tags[i].row.name, expected[i].name);
        ASSERT_TRUE(engine->Tags()[i].Usable()) << engine->Tags()[i].refusal;
        std::vector<Reading> readings = ReadingsOf(events, i);
        ASSERT_EQ(readings.size(), 1u);
        ASSERT_EQ(readings[0].result, RC_OK) << (readings[0].explanation.empty() ? "" : readings[0].explanation[0]);
        ASSERT_TRUE(readings[0].typed);
        // Only the stored data is compared. Its kind must match too: the uint32 row is expected as
        // a Signed value, while the uint64 row, above the int64 range, is Unsigned.
        EXPECT_EQ(readings[0].typed->data, expected[i].value.data) << kelomr::PlainText(*readings[0].typed);
    }
    // The words of DM 500 to 555 in one block (the bit and every typed value
    // among them), the two F floats in another; the timer flag, the timer
    // values and the text alone.
    EXPECT_EQ(Station(1).GetCounters().areaReads, 5u);
}

// The first two rows get bad words. The third row keeps SetUp's valid BCD at DM 548 and shares the
// block read with them.
TEST_F(TypedTagTest, WordsThatMakeNoValueOfTheTypeFailTheReadingNamingThem) {
    // A BCD digit above 9: in a B item too, whose words are read raw rather
    // than through the driver's conversion, which stops at such a digit.
    const uint16_t bad16[] = {0x12A4};
    const uint16_t bad32[] = {0x5678, 0x1F34};
    ASSERT_TRUE(Station(1).WriteWords(0, 1, AREA_DM, 544, bad16, 1));
    ASSERT_TRUE(Station(1).WriteWords(0, 1, AREA_DM, 546, bad32, 2));
    kelomr::TagList list;
    kelomr::EngineSettings settings = Settings();
    settings.rounds = 1;
    std::unique_ptr<kelomr::Engine> engine = Resolved(
        "name,address,type\nbcd16,01DM00544,bcd16\nbcd32,01DM00546B,\nnext,01DM00548,bcd32\n", &list, settings);
    ASSERT_TRUE(engine);
    engine->SetTags(WantedTags(list));
    kelomr::EngineError error;
    ASSERT_TRUE(engine->Start(&error)) << error.text;
    std::vector<Event> events = Collect(*engine, nullptr);

    const char *const words[] = {"12A4", "5678 1F34"};
    // Each explanation names the raw words in the order the controller holds them, as the codec's
    // refusals do.
    for (size_t i = 0; i < 2; ++i) {
        std::vector<Reading> readings = ReadingsOf(events, i);
        ASSERT_EQ(readings.size(), 1u);
        // The words did arrive, hence transferred. Only the value fails, as an item error with no
        // typed value.
        EXPECT_EQ(readings[0].result, RC_ITEM_ERROR);
        EXPECT_FALSE(readings[0].typed);
        EXPECT_TRUE(readings[0].transferred);
        ASSERT_EQ(readings[0].explanation.size(), 1u);
        EXPECT_NE(readings[0].explanation[0].find(words[i]), std::string::npos) << readings[0].explanation[0];
    }
    // Row 2 shares the block read with the two bad rows, yet must still read RC_OK.
    std::vector<Reading> next = ReadingsOf(events, 2);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].result, RC_OK) << "a neighbour of the same block is not held up";
    // A bad value is an item fault, not a link fault, so no station may be reported down.
    for (const Event &event : events) {
        EXPECT_NE(event.kind, EventKind::STATION_DOWN);
    }
}

struct WriteCase {
    const char *name;
    const char *value;
    uint8_t area;
    uint32_t address;
    std::vector<uint16_t> words; // at the controller afterwards
};

// All cases run in one engine over shared memory, in this order. With scale 0.01, -1.5 becomes raw
// -150, which is 0xFF6A low word first. For "text", "AB" is padded to the row's 6 bytes, 'A' in
// the high byte of the first word. "bit" clears bit 03 of DM 500, so SetUp's 0x0008 becomes
// 0x0000.
TEST_F(TypedTagTest, EachRowWrittenIsOneRequestAndLandsAsTheRawWords) {
    const std::vector<WriteCase> cases = {
        {"bit", "0", AREA_DM, 500, {0x0000}},
        {"flag", "false", AREA_TIMER_FLAG, 7, {0}},
        {"int16", "-2", AREA_DM, 510, {0xFFFE}},
        {"scaled", "12.3", AREA_DM, 511, {223}}, // (12.3 + 10) / 0.1
        {"uint16", "65535", AREA_DM, 512, {0xFFFF}},
        {"int32", "-2", AREA_DM, 514, {0xFFFE, 0xFFFF}},
        {"int32-high", "-2", AREA_DM, 516, {0xFFFF, 0xFFFE}},
        {"uint32", "4294967295", AREA_DM, 518, {0xFFFF, 0xFFFF}},
        {"int64", "-9223372036854775808", AREA_DM, 520, {0, 0, 0, 0x8000}},
        {"uint64-high", "18446744073709551614", AREA_DM, 524, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFE}},
        {"float32", "-2.5", AREA_DM, 528, {0x0000, 0xC020}},
        {"float32-high", "-2.5", AREA_DM, 530, {0xC020, 0x0000}},
        {"float-f", "3.25", AREA_DM, 532, {0x0000, 0x4050}},
        {"float-f-scaled", "7.5", AREA_DM, 534, {0x0000, 0x4050}}, // (7.5 - 1) / 2
        {"float64", "-1.5", AREA_DM, 536, {0, 0, 0, 0xBFF8}},
        {"float64-high", "-1.5", AREA_DM, 540, {0xBFF8, 0, 0, 0}},
        {"bcd16", "42", AREA_DM, 544, {0x0042}},
        {"bcd32-b", "87654321", AREA_DM, 546, {0x4321, 0x8765}},
        {"bcd32-high", "87654321", AREA_DM, 548, {0x8765, 0x4321}},
        {"text", "AB", AREA_DM, 550, {0x4142, 0x0000, 0x0000}},
        {"timer", "-5", AREA_TIMER_VALUE, 7, {0xFFFB}},
        {"timer-bcd", "9999", AREA_TIMER_VALUE, 8, {0x9999}},
        {"int32-scaled", "-1.5", AREA_DM, 554, {0xFF6A, 0xFFFF}}, // -150
    };
    kelomr::TagList list;
    std::unique_ptr<kelomr::Engine> engine = Resolved(TAG_FILE, &list, Settings());
    ASSERT_TRUE(engine);
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        const kelomr::ResolvedTag *row = Row(list, c.name);
        ASSERT_NE(row, nullptr);
        kelomr::Tag tag;
        std::string why;
        // Check turns the row's typed request into the driver's tag. TypedWriteValues then makes
        // the values that tag takes.
        ASSERT_EQ(engine->Check(kelomr::TypedRequest(*row), &tag, &why), RC_OK) << why;
        std::vector<kelomr::Value> values;
        ASSERT_TRUE(kelomr::TypedWriteValues(*row, c.value, &values, &why)) << why;
        // Counting before and after each write isolates that write's exchanges from the ones
        // before.
        uint64_t before = Station(1).GetCounters().requests;
        kelomr::WriteDone done = engine->WriteAndWait(tag, values, c.name);
        ASSERT_EQ(done.result, RC_OK);
        // A bit is read, merged and written: two exchanges; anything else one.
        EXPECT_EQ(Station(1).GetCounters().requests - before, std::string(c.name) == "bit" ? 2u : 1u);
        // The words are read back only as wide as the case lists, so neighbouring rows are not
        // compared.
        EXPECT_EQ(Words(c.area, c.address, c.words.size()), c.words);
    }
}

TEST_F(TypedTagTest, AValueOutsideTheRowsRangeIsRefusedBeforeAnythingIsSent) {
    struct Refused {
        const char *name;
        const char *value;
        const char *reason;
    };
    // The scaled row holds -32768 × 0.1 - 10 = -3286.8 to 32767 × 0.1 - 10 = 3266.7, so 3300 needs
    // a raw 33100. The text row holds 6 characters, and "seven!!" has 7.
    const Refused cases[] = {
        {"scaled", "3300", "-3286.8 to 3266.7"}, // raw 33100 > 32767
        {"bcd32-b", "100000000", "0 to 99999999"}, {"uint16", "-1", "0 to 65535"},      {"bit", "2", "a bool takes"},
        {"text", "seven!!", "holds 6 characters"}, {"float32", "1e39", "does not fit"},
    };
    kelomr::TagList list;
    std::unique_ptr<kelomr::Engine> engine = Resolved(TAG_FILE, &list, Settings());
    ASSERT_TRUE(engine);
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        const kelomr::ResolvedTag *row = Row(list, c.name);
        ASSERT_NE(row, nullptr);
        std::vector<kelomr::Value> values;
        std::string why;
        // Only TypedWriteValues is called, with no engine exchange. The refusal leaves values
        // empty, so nothing could be sent from them.
        EXPECT_FALSE(kelomr::TypedWriteValues(*row, c.value, &values, &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_TRUE(values.empty());
    }
}

struct AddressCase {
    const char *text;
    int driverAddress; // TagAddress.address as the driver parses it
    const char *area;
    int word;
    kelomr::AddressKind kind;
    int bit;
    int textLength;
};

// The driver's own parse of each kind of address, and the same in the tag
// file's terms: F and B by their first word, a text's length apart.
TEST_F(TypedTagTest, TheDriversParsedAddressReadsInTheTagFilesTerms) {
    using kelomr::AddressKind;
    // The driver counts F and B items in two-word units, so DM 100F is 50 and DM 102B is 51. The
    // text length rides in the top byte. bit is -1 and textLength 0 where the kind has none.
    const AddressCase cases[] = {
        {"01DM00100", 100, "DM", 100, AddressKind::WORD, -1, 0},
        {"01DM00100F", 50, "DM", 100, AddressKind::FLOAT, -1, 0},
        {"01DM00102B", 51, "DM", 102, AddressKind::BCD, -1, 0},
        {"01DM00200S20", 200 | 20 << 24, "DM", 200, AddressKind::TEXT, -1, 20},
        {"01DM0010005", 100, "DM", 100, AddressKind::BIT, 5, 0},
        {"01TS00007", 7, "TS", 7, AddressKind::TIMER_FLAG, -1, 0},
        {"01TV00007", 7, "TV", 7, AddressKind::TIMER_VALUE, -1, 0},
        {"01IO00010", 10, "IO", 10, AddressKind::WORD, -1, 0},
        {"01HR0001015", 10, "HR", 10, AddressKind::BIT, 15, 0},
    };
    std::unique_ptr<kelomr::Engine> engine = Open(Settings());
    ASSERT_TRUE(engine);
    for (const AddressCase &c : cases) {
        SCOPED_TRACE(c.text);
        kelomr::Tag tag;
        std::string why;
        // Count 0 and no value type. Only the address text is checked, giving the driver's parsed
        // fields in tag.address.
        ASSERT_EQ(engine->Check({c.text, 0, std::nullopt}, &tag, &why), RC_OK) << why;
        EXPECT_EQ(tag.address.address, c.driverAddress);
        // ParsedAddressOf maps the driver's fields back to the area name and the first word,
        // undoing the halving for F and B.
        kelomr::ParsedAddress parsed = kelomr::ParsedAddressOf(tag.address);
        EXPECT_EQ(parsed.station, 1);
        EXPECT_EQ(parsed.area, c.area);
        EXPECT_EQ(parsed.wordAddress, c.word);
        EXPECT_EQ(parsed.kind, c.kind);
        EXPECT_EQ(parsed.bit, c.bit);
        EXPECT_EQ(parsed.textLength, c.textLength);
    }
}

TEST_F(TypedTagTest, RowsAreJudgedByTheDriverAndTheStationFile) {
    std::unique_ptr<kelomr::Engine> engine = Open(Settings());
    ASSERT_TRUE(engine);
    kelomr::TagList list = engine->ResolveTagFile(kelomr::ParseTagFile("tags.csv", "name,address,type\n"
                                                                                   "good,01DM00100,int32\n"
                                                                                   "elsewhere,07DM00100,\n"
                                                                                   "no-area,01DX00100,\n"
                                                                                   "odd-float,01DM00101F,\n"
                                                                                   "wide-timer,01TV00007,int32\n"
                                                                                   "no-station,00DM00100,\n"));
    // Refused rows are left out of tags, and only "good" resolves.
    ASSERT_EQ(list.tags.size(), 1u);
    EXPECT_EQ(list.tags[0].row.name, "good");
    struct Expected {
        int line;
        const char *part;
    };
    // Station 07 is valid syntax but is missing from the station file. The area, the float's odd
    // address and station 00 are refused by the driver. An int32 does not fit a timer value.
    const Expected expected[] = {
        {3, "station 07 is not in kelOMR01.int"},
        {4, "is refused"},
        {5, "is refused"},
        {6, "does not fit"},
        {7, "is refused"}, // station 00 is none a station file could add
    };
    ASSERT_EQ(list.findings.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(list.findings[i].line, expected[i].line);
        EXPECT_NE(list.findings[i].what.find(expected[i].part), std::string::npos) << list.findings[i].what;
    }
}

// Two scan classes on one worker: station 01's tag every 50 ms, station
// 02's every 500 ms, counted at each controller while the slow class makes
// five rounds (about two seconds). The fast class reads about ten times as
// often; loose bounds, since a loaded machine may delay a round.
TEST_F(TypedTagTest, ScanClassesReadAtTheirOwnIntervalsCountedAtTheControllers) {
    // The single-station plant from SetUp is dropped and replaced by two stations, one per scan
    // class.
    simulators_.clear();
    MakePlant(2);
    kelomr::EngineSettings settings = Settings();
    // One worker serves both classes, so their intervals are kept by its scheduling alone.
    settings.workers = 1;
    kelomr::TagList list;
    std::unique_ptr<kelomr::Engine> engine =
        Resolved("name,address,type,interval\nfast,01DM00100,int32,50\nslow,02DM00100,int32,500\n", &list, settings);
    ASSERT_TRUE(engine);
    engine->SetTags(WantedTags(list));
    kelomr::EngineError error;
    ASSERT_TRUE(engine->Start(&error)) << error.text;
    EXPECT_EQ(engine->WorkerCount(), 1u);
    // Collecting stops at the fifth round end of the 500 ms class.
    std::vector<Event> events = Collect(*engine, [](const std::vector<Event> &seen) {
        return !seen.empty() && seen.back().kind == EventKind::ROUND_END && seen.back().roundEnd.intervalMs == 500 &&
               seen.back().roundEnd.round == 5;
    });
    // The engine is stopped and its remaining events drained before the counters are read. The
    // drained events are not added to events.
    engine->Stop();
    Collect(*engine, nullptr);
    uint64_t fast = Station(1).GetCounters().areaReads;
    uint64_t slow = Station(2).GetCounters().areaReads;
    // A slow round may start before the engine stops, so six reads are allowed. At ten times the
    // rate the fast class would read about 50 times, so the bounds of 4 and 15 times the slow
    // count leave room for delayed rounds.
    EXPECT_GE(slow, 5u);
    EXPECT_LE(slow, 6u);
    EXPECT_GE(fast, 4 * slow) << "fast " << fast << ", slow " << slow;
    EXPECT_LE(fast, 15 * slow) << "fast " << fast << ", slow " << slow;
    // Only the events collected up to the fifth slow round end are counted, one reading of row 1
    // per round.
    EXPECT_EQ(ReadingsOf(events, 1).size(), 5u);
}

} // namespace
