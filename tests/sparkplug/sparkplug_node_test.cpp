// kelomr sparkplug's front end without broker or engine: the tag file's
// types as Sparkplug data types and values, hosts' values for writes, the
// stations as devices with the findings hosts need, and the devices' births,
// data and deaths from the engine's events in their order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/mqtt/device_tracker.h"
#include "host/mqtt/sparkplug_layout.h"
#include "host/mqtt/sparkplug_metrics.h"

namespace kelomr {
namespace {

using SpType = sparkplug::DataType;
using SpValue = sparkplug::Value;

ResolvedTag Row(const std::string &name, int station, kelomr::DataType type, const std::string &device = "",
                Scaling scaling = {}) {
    ResolvedTag tag;
    tag.row.line = 2;
    tag.row.name = name;
    tag.row.device = device;
    tag.address.station = station;
    tag.address.area = "DM";
    tag.conversion = Conversion{type, WordOrder::LOW_FIRST, scaling};
    return tag;
}

// ---- data types and values

struct TypeCase {
    kelomr::DataType type;
    Scaling scaling;
    SpType expected;
};

// Unscaled types map one to one, and BCD16/BCD32 become the unsigned integer of their width. Any
// non-default scaling gives a Double, even for FLOAT32 or for an offset alone: UINT32 with scale 1
// and offset -273.15 is still a Double.
TEST(SparkplugMetrics, EveryRowTypeHasItsDataTypeAndAScaledRowIsADouble) {
    const std::vector<TypeCase> cases = {
        {kelomr::DataType::BOOL, {}, SpType::BOOLEAN},       {kelomr::DataType::INT16, {}, SpType::INT16},
        {kelomr::DataType::UINT16, {}, SpType::UINT16},      {kelomr::DataType::INT32, {}, SpType::INT32},
        {kelomr::DataType::UINT32, {}, SpType::UINT32},      {kelomr::DataType::INT64, {}, SpType::INT64},
        {kelomr::DataType::UINT64, {}, SpType::UINT64},      {kelomr::DataType::FLOAT32, {}, SpType::FLOAT},
        {kelomr::DataType::FLOAT64, {}, SpType::DOUBLE},     {kelomr::DataType::BCD16, {}, SpType::UINT16},
        {kelomr::DataType::BCD32, {}, SpType::UINT32},       {kelomr::DataType::STRING, {}, SpType::STRING},
        {kelomr::DataType::INT16, {0.1, 0}, SpType::DOUBLE}, {kelomr::DataType::UINT32, {1, -273.15}, SpType::DOUBLE},
        {kelomr::DataType::FLOAT32, {2, 0}, SpType::DOUBLE}, {kelomr::DataType::BCD16, {0.01, 0}, SpType::DOUBLE},
    };
    for (const TypeCase &c : cases) {
        ResolvedTag tag = Row("a", 1, c.type, "", c.scaling);
        // Scale and offset are printed so that a failing case in the loop can be told apart from
        // the others.
        EXPECT_EQ(MetricType(tag), c.expected)
            << DataTypeName(c.type) << " scale " << c.scaling.scale << " offset " << c.scaling.offset;
    }
}

// An empty expected SpValue means MetricValue must give no value, because the typed value does not
// fit the Sparkplug type.
struct ValueCase {
    const char *title;
    SpType type;
    TypedValue value;
    SpValue expected;
};

// Signed types take the int64 alternative. Unsigned types take uint64 even when the TypedValue is
// Signed (65535). Reals are kept to their precision: 234 * 0.1 as SCALED must equal the literal
// 23.4, and a float 0.1f * 2.0 must equal 0.2. A float64 as read keeps 0.1 + 0.2 exactly. Text
// that is not UTF-8 and an embedded NUL come back as valid UTF-8. A negative number for an
// unsigned type, text for a number and a number for a Boolean all give an empty value.
TEST(SparkplugMetrics, ValuesTakeTheirDataTypesAlternativeWithoutLoss) {
    const std::vector<ValueCase> cases = {
        {"negative Int16", SpType::INT16, TypedValue::Signed(-5), SpValue(int64_t{-5})},
        {"Int64 at its least", SpType::INT64, TypedValue::Signed(std::numeric_limits<int64_t>::min()),
         SpValue(std::numeric_limits<int64_t>::min())},
        {"UInt16 of a uint16 row", SpType::UINT16, TypedValue::Signed(65535), SpValue(uint64_t{65535})},
        {"UInt32 at its top", SpType::UINT32, TypedValue::Signed(4294967295LL), SpValue(uint64_t{4294967295ULL})},
        {"UInt64 at its top", SpType::UINT64, TypedValue::Unsigned(std::numeric_limits<uint64_t>::max()),
         SpValue(std::numeric_limits<uint64_t>::max())},
        {"Float of a float32 row", SpType::FLOAT, TypedValue::Real(0.1f, RealPrecision::SINGLE), SpValue(0.1f)},
        {"Double of a scaled row", SpType::DOUBLE, TypedValue::Real(234 * 0.1, RealPrecision::SCALED), SpValue(23.4)},
        {"Double of a scaled float32", SpType::DOUBLE, TypedValue::Real(0.1f * 2.0, RealPrecision::SINGLE),
         SpValue(0.2)},
        {"Double of a float64 as read", SpType::DOUBLE, TypedValue::Real(0.1 + 0.2), SpValue(0.1 + 0.2)},
        {"Boolean", SpType::BOOLEAN, TypedValue::Bool(true), SpValue(true)},
        {"UTF-8 text as it is", SpType::STRING, TypedValue::Text("Ofen \xC3\xBC"),
         SpValue(std::string("Ofen \xC3\xBC"))},
        {"text that is not UTF-8", SpType::STRING, TypedValue::Text("A\xE9"), SpValue(std::string("A\xC3\xA9"))},
        {"NUL inside a text", SpType::STRING, TypedValue::Text(std::string("AB\0CD", 5)),
         SpValue(std::string("AB\xE2\x90\x80"
                             "CD"))},
        {"a negative number for an unsigned type", SpType::UINT16, TypedValue::Signed(-1), SpValue()},
        {"a text for a number", SpType::INT16, TypedValue::Text("12"), SpValue()},
        {"a number for a Boolean", SpType::BOOLEAN, TypedValue::Signed(1), SpValue()},
    };
    for (const ValueCase &c : cases) {
        SpValue value = MetricValue(c.type, c.value);
        // ValueText of the result goes into the message so that a mismatch shows what actually
        // came out.
        EXPECT_EQ(value, c.expected) << c.title << ": " << sparkplug::ValueText(value);
        std::string why;
        // Every result, including an empty one, must pass ValueFits for its type, so MetricValue
        // never hands back an alternative its type rejects.
        EXPECT_TRUE(sparkplug::ValueFits(c.type, value, &why)) << c.title << ": " << why;
    }
}

struct WriteCase {
    SpType type;
    SpValue value;
    TypedValue expected;
};

// WrittenValue turns a host's value back into the engine's TypedValue. Unsigned values up to 32
// bits come back Signed (65535, 4294967295). Only UINT64 stays Unsigned, since its top does not
// fit int64. A FLOAT of 1.5f comes back as the double Real(1.5).
TEST(SparkplugMetrics, AHostsValueIsTheRowsEngineeringValue) {
    const std::vector<WriteCase> cases = {
        {SpType::INT16, SpValue(int64_t{-32768}), TypedValue::Signed(-32768)},
        {SpType::UINT16, SpValue(uint64_t{65535}), TypedValue::Signed(65535)},
        {SpType::UINT32, SpValue(uint64_t{4294967295ULL}), TypedValue::Signed(4294967295LL)},
        {SpType::UINT64, SpValue(std::numeric_limits<uint64_t>::max()),
         TypedValue::Unsigned(std::numeric_limits<uint64_t>::max())},
        {SpType::FLOAT, SpValue(1.5f), TypedValue::Real(1.5)},
        {SpType::DOUBLE, SpValue(-0.25), TypedValue::Real(-0.25)},
        {SpType::BOOLEAN, SpValue(false), TypedValue::Bool(false)},
        {SpType::STRING, SpValue(std::string("AB")), TypedValue::Text("AB")},
    };
    for (const WriteCase &c : cases) {
        TypedValue typed;
        std::string why;
        ASSERT_TRUE(WrittenValue(c.type, c.value, &typed, &why)) << sparkplug::DataTypeName(c.type) << ": " << why;
        EXPECT_EQ(typed, c.expected) << sparkplug::DataTypeName(c.type);
    }
    TypedValue typed;
    std::string why;
    // A fractional value for an integer type is refused, with a reason naming both the value and
    // the type. An empty value for a Boolean is refused as well.
    EXPECT_FALSE(WrittenValue(SpType::INT16, SpValue(2.5), &typed, &why));
    EXPECT_EQ(why, "the value 2.5 is no Int16");
    EXPECT_FALSE(WrittenValue(SpType::BOOLEAN, SpValue(), &typed, &why));
}

// ---- stations as devices

TEST(SparkplugLayout, EachStationIsADeviceInStationOrderWithItsRowsInFileOrder) {
    // The rows are in file order, with stations 3, 1, 3, 1, 2 mixed, so the test can show the
    // devices sorted by station and the metrics kept in file order.
    std::vector<ResolvedTag> rows = {
        Row("oven/temperature", 3, kelomr::DataType::INT16, "", {0.1, 0}),
        Row("press/speed", 1, kelomr::DataType::UINT16, "press"),
        Row("press/count", 1, kelomr::DataType::UINT32),
        Row("oven/door", 3, kelomr::DataType::BOOL),
        Row("pump/running", 2, kelomr::DataType::BOOL, "pump"),
    };
    // Only the press speed row gets a unit, description, writable flag and deadband. The count row
    // of the same device therefore shows the defaults, for example writable false.
    rows[1].row.unit = "rpm";
    rows[1].row.description = "Main drive";
    rows[1].row.writable = true;
    rows[1].row.deadband = 5;
    NodeLayout layout;
    std::vector<ConfigFinding> findings;
    ASSERT_TRUE(LayOutDevices(rows, "tags.csv", &layout, &findings));
    // Devices follow station number, not file order. The press count row names no device yet joins
    // "press" through its station. Station 3, which no row names, gets "station" plus a two-digit
    // number.
    ASSERT_EQ(layout.devices.size(), 3u);
    EXPECT_EQ(layout.devices[0].id, "press");
    EXPECT_EQ(layout.devices[1].id, "pump");
    EXPECT_EQ(layout.devices[2].id, "station03");
    EXPECT_EQ(layout.stations, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(layout.devices[0].metrics.size(), 2u);
    const sparkplug::MetricConfig &speed = layout.devices[0].metrics[0];
    EXPECT_EQ(speed.name, "press/speed");
    EXPECT_EQ(speed.type, SpType::UINT16);
    EXPECT_EQ(speed.unit, "rpm");
    EXPECT_EQ(speed.description, "Main drive");
    EXPECT_TRUE(speed.writable);
    EXPECT_EQ(speed.deadband, 5);
    EXPECT_FALSE(layout.devices[0].metrics[1].writable);
    // The oven temperature is scaled by 0.1, so it is station03's first metric and a Double.
    EXPECT_EQ(layout.devices[2].metrics[0].type, SpType::DOUBLE);
    ASSERT_EQ(layout.places.size(), rows.size());
    // Each row, by its file index, maps to a device index and a metric index. For example, row 0
    // (oven/temperature) is device 2, metric 0, and row 4 (pump/running) is device 1, metric 0.
    const std::vector<std::pair<size_t, size_t>> places = {{2, 0}, {0, 0}, {0, 1}, {2, 1}, {1, 0}};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(layout.places[i].device, places[i].first) << rows[i].row.name;
        EXPECT_EQ(layout.places[i].metric, places[i].second) << rows[i].row.name;
    }
}

// A failing layout: its rows, the line its single finding must name, that finding's exact text,
// and a fragment its advice field must contain.
struct LayoutMistake {
    const char *title;
    std::vector<ResolvedTag> rows;
    int line;
    const char *what;
    const char *fix;
};

// Takes the tag by value and returns it with another line, so the findings can point at distinct
// lines.
ResolvedTag OnLine(ResolvedTag tag, int line) {
    tag.row.line = line;
    return tag;
}

TEST(SparkplugLayout, WhatHostsCouldNotTellApartIsNamedByLine) {
    const auto word = kelomr::DataType::UINT16;
    const std::vector<LayoutMistake> cases = {
        {"a station named twice",
         {OnLine(Row("a", 1, word, "press"), 2), OnLine(Row("b", 1, word), 3), OnLine(Row("c", 1, word, "drill"), 4)},
         4,
         "station 01 is the device \"press\" (line 2), yet this row names \"drill\"",
         "give every row of station 01 the device \"press\", or leave it empty"},
        {"a device of two stations",
         {OnLine(Row("a", 1, word, "press"), 2), OnLine(Row("b", 2, word, "press"), 3)},
         3,
         "station 02's device \"press\" is station 01's device too (line 2)",
         "give the rows of station 02 a device of their own"},
        {"a name that is another station's own",
         {OnLine(Row("a", 1, word, "Station02"), 5), OnLine(Row("b", 2, word), 6)},
         5,
         "station 02's device \"station02\" differs only by case from station 01's device \"Station02\", and hosts "
         "may take both for one (line 5)",
         "give the rows of station 01 a device of their own"},
        {"metrics that differ by case alone",
         {OnLine(Row("oven/Speed", 1, word), 2), OnLine(Row("oven/speed", 1, word), 7),
          OnLine(Row("oven/speed", 2, word), 8)},
         7,
         "the name \"oven/speed\" differs only by case from \"oven/Speed\" (line 2), and Sparkplug hosts may take both "
         "for one metric of device station01",
         "name one of them otherwise"},
    };
    for (const LayoutMistake &c : cases) {
        NodeLayout layout;
        std::vector<ConfigFinding> findings;
        EXPECT_FALSE(LayOutDevices(c.rows, "tags.csv", &layout, &findings)) << c.title;
        ASSERT_EQ(findings.size(), 1u) << c.title;
        EXPECT_EQ(findings[0].file, "tags.csv");
        EXPECT_EQ(findings[0].line, c.line) << c.title;
        EXPECT_EQ(findings[0].what, c.what) << c.title;
        // The advice text is only checked to contain the fragment, so it may carry more wording.
        EXPECT_NE(findings[0].fix.find(c.fix), std::string::npos) << c.title << ": " << findings[0].fix;
    }
}

// ---- births, data and deaths from the engine's events

// What the tracker tells the link, a line a call: "up press speed=12 count=null/BAD".
class RecordingLink : public NodeLink {
  public:
    // Every override records its call as one line and returns true, so the tracker always sees the
    // link accept.
    bool DeviceUp(std::string device, std::vector<sparkplug::Reading> readings) override {
        calls.push_back("up " + device + Text(readings));
        return true;
    }
    bool DeviceDown(std::string device, std::string reason) override {
        calls.push_back("down " + device + " (" + reason + ")");
        return true;
    }
    bool Readings(std::string device, std::vector<sparkplug::Reading> readings) override {
        calls.push_back("data " + device + Text(readings));
        return true;
    }
    bool WriteFailed(std::string device, std::string metric, std::string reason) override {
        calls.push_back("write failed " + device + " " + metric + " (" + reason + ")");
        return true;
    }

    // Swaps the recorded calls out, so each check sees only what happened since the previous Take.
    std::vector<std::string> Take() {
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

    std::vector<std::string> calls;

  private:
    // Adds one " metric=value" per reading in order and appends "/BAD" for any quality other than
    // GOOD.
    static std::string Text(const std::vector<sparkplug::Reading> &readings) {
        std::string text;
        for (const sparkplug::Reading &reading : readings) {
            text += " " + reading.metric + "=" + sparkplug::ValueText(reading.value);
            if (reading.quality != sparkplug::Quality::GOOD) {
                text += "/BAD";
            }
        }
        return text;
    }
};

using Calls = std::vector<std::string>;

// Station 01 (press: speed every second, count every minute) and station 02
// (pump: running every second).
class TrackerTest : public ::testing::Test {
  protected:
    // The tags' indices as the tracker gets them, in the same order as the rows in Make.
    static constexpr size_t SPEED = 0;
    static constexpr size_t COUNT = 1;
    static constexpr size_t RUNNING = 2;

    void SetUp() override { Make({true, true, true}); }

    // `usable` holds one flag per row in row order. Each row's place from the layout is paired
    // with its interval and flag. The calls are cleared before the tracker is built, so any birth
    // that Begin sends stays recorded for the test.
    void Make(const std::vector<bool> &usable) {
        std::vector<ResolvedTag> rows = {Row("speed", 1, kelomr::DataType::INT16, "press"),
                                         Row("count", 1, kelomr::DataType::UINT32),
                                         Row("running", 2, kelomr::DataType::BOOL, "pump")};
        std::vector<ConfigFinding> findings;
        ASSERT_TRUE(LayOutDevices(rows, "tags.csv", &layout_, &findings));
        const std::vector<Duration> intervals = {std::chrono::seconds(1), std::chrono::minutes(1),
                                                 std::chrono::seconds(1)};
        std::vector<TrackedTag> tags;
        for (size_t i = 0; i < rows.size(); ++i) {
            tags.push_back(TrackedTag{layout_.places[i], intervals[i], usable[i]});
        }
        link_.calls.clear();
        tracker_ = std::make_unique<DeviceTracker>(layout_, tags, link_);
        tracker_->Begin(now_);
    }

    // The clock moves 10 ms before each reading, so every reading carries a distinct later time.
    void Read(size_t tag, const std::optional<TypedValue> &value) {
        now_ += std::chrono::milliseconds(10);
        tracker_->Reading(tag, value, now_);
    }

    NodeLayout layout_;
    RecordingLink link_;
    std::unique_ptr<DeviceTracker> tracker_;
    WallTime now_ = WallTime(std::chrono::milliseconds(1700000000000));
};

// Births go out within Reading itself, with no Flush needed. The pump is born at its one reading,
// while press waits until count too has been read. A nullopt reading still counts and shows as
// null/BAD. Data wait for Flush and list every reading in order, both speeds included, and a Flush
// with nothing new sends nothing.
TEST_F(TrackerTest, ADeviceIsBornOnceEachMetricWasReadAndItsDataGoOutAtEachFlush) {
    Read(SPEED, TypedValue::Signed(12));
    Read(RUNNING, TypedValue::Bool(true));
    EXPECT_EQ(link_.Take(), Calls{"up pump running=true"});
    tracker_->Flush();
    EXPECT_TRUE(link_.Take().empty()) << "press waits for its count";
    Read(COUNT, std::nullopt); // refused by the controller: still a reading
    EXPECT_EQ(link_.Take(), Calls{"up press speed=12 count=null/BAD"});

    Read(SPEED, TypedValue::Signed(-13));
    Read(SPEED, TypedValue::Signed(14));
    Read(COUNT, TypedValue::Signed(4000000000));
    EXPECT_TRUE(link_.Take().empty()) << "data wait for the flush";
    tracker_->Flush();
    EXPECT_EQ(link_.Take(), Calls{"data press speed=-13 speed=14 count=4000000000"});
    tracker_->Flush();
    EXPECT_TRUE(link_.Take().empty());
}

// The speed read before StationDown goes out as data ahead of the death. The speed read while the
// station is down is dropped, and the pump is unaffected. After StationBack the device stays down
// until its next reading. That birth shows the count as null, not its old 100.
TEST_F(TrackerTest, ASilentStationDiesAfterItsLastNewsAndIsBornAgainWithNothingOld) {
    Read(SPEED, TypedValue::Signed(1));
    Read(COUNT, TypedValue::Signed(100));
    Read(RUNNING, TypedValue::Bool(false));
    link_.Take();
    Read(SPEED, TypedValue::Signed(2));
    tracker_->StationDown(1, "no answer");
    Read(SPEED, std::nullopt); // set aside
    Read(RUNNING, TypedValue::Bool(true));
    tracker_->Flush();
    EXPECT_EQ(link_.Take(), (Calls{"data press speed=2", "down press (no answer)", "data pump running=true"}));

    tracker_->StationBack(1);
    EXPECT_FALSE(tracker_->IsUp("press"));
    Read(SPEED, TypedValue::Signed(3));
    // The count's class reads it a minute later: it is null in the birth,
    // not the 100 of before the silence.
    EXPECT_EQ(link_.Take(), Calls{"up press speed=3 count=null/BAD"});
    Read(COUNT, TypedValue::Signed(101));
    tracker_->Flush();
    EXPECT_EQ(link_.Take(), Calls{"data press count=101"});
}

// A station that goes down before its birth sends no death. After StationBack, its first reading
// of any tag gives the birth at once, with the unread speed null.
TEST_F(TrackerTest, AStationDownFromTheStartIsBornWhenItAnswers) {
    tracker_->StationDown(1, "no answer");
    Read(SPEED, std::nullopt);
    Read(COUNT, std::nullopt);
    tracker_->Flush();
    EXPECT_TRUE(link_.Take().empty()) << "never born, so no death either";
    tracker_->StationBack(1);
    Read(COUNT, TypedValue::Signed(7)); // the minute class answered first
    EXPECT_EQ(link_.Take(), Calls{"up press speed=null/BAD count=7"});
}

// Unusable tags do not hold a birth back. The pump, whose only tag is unusable, is born inside
// Begin with a null value. Press waits only for count, its one usable tag.
TEST_F(TrackerTest, ADeviceWhoseTagsWereAllRefusedIsBornAtOnceAndOthersWaitForTheirUsableTags) {
    Make({false, true, false});
    EXPECT_EQ(link_.Take(), Calls{"up pump running=null/BAD"});
    Read(COUNT, TypedValue::Signed(5));
    EXPECT_EQ(link_.Take(), Calls{"up press speed=null/BAD count=5"});
}

// After the press birth, LARGEST_BATCH speed readings without any Flush must produce exactly one
// data call on their own, starting with the earliest readings.
TEST_F(TrackerTest, AFlushDoesNotWaitForeverWhileReadingsPileUp) {
    Read(SPEED, TypedValue::Signed(0));
    Read(COUNT, TypedValue::Signed(0));
    link_.Take();
    for (size_t i = 0; i < DeviceTracker::LARGEST_BATCH; ++i) {
        Read(SPEED, TypedValue::Signed(static_cast<int64_t>(i % 100)));
    }
    ASSERT_EQ(link_.calls.size(), 1u);
    EXPECT_EQ(link_.calls[0].rfind("data press speed=0 speed=1 ", 0), 0u);
}

} // namespace
} // namespace kelomr
