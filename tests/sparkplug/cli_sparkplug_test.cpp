// kelomr sparkplug as its users run it: the built program against finsim
// and a real mosquitto, every message the tests check read by Eclipse
// Tahu's sparkplug-payload. Births with every row type, data equal to
// kelomr poll, bdSeq across a kill and a restart, a station that goes
// silent and comes back, a rebirth command, writes allowed and refused, a
// primary host's state, readings kept while the broker is away, and the
// exit codes of what cannot work.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "tests/host/cli_fixture.h"
#include "tests/host/mqtt_broker.h"
#include "tests/sparkplug/broker_gate.h"
#include "tests/sparkplug/session_fixture.h"
#include "tests/sparkplug/sparkplug_seen.h"

namespace sparkplugtest {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// A message on loopback, a round or a reconnect, on a loaded machine.
constexpr milliseconds SOON{20000};
// The client name the broker's log is expected to show for the node when it disconnects cleanly.
const std::string CLIENT = "kelomr-Plant-Line1";

// A row of the tests' tag file with what finsim holds for it, and what a
// host must read in the birth.
struct TypedRow {
    std::string name;
    std::string address;
    // Four columns joined as they stand into the tag file, so a row with a scale, unit and
    // description fills all four.
    std::string columns; // type, scale, unit, description
    // The words preset at the row's address, the low one first: {1, 0} reads as the int32 1, and
    // {7, 0, 0, 0} as the int64 7.
    std::vector<uint16_t> words;
    // The type name the birth must give, as Tahu's decoding spells it; the bcd rows are expected
    // as unsigned types, and the scaled int16 as Double.
    const char *sparkplugType;
    Value value;
    // The second preset, whose value `other` the DDATA must then carry; each differs from the
    // first, so every row changes.
    std::vector<uint16_t> otherWords; // a second reading, for data
    Value other;
};

// Every type a row may have, at the edges where a fault shows (signs, the
// top bit, words in their order), each at a word address of DM.
const std::vector<TypedRow> &EveryRowType() {
    // Built once and shared by every test and helper. No two rows overlap: each multiword row
    // starts past the last word of the row before, for example int64 at 116 to 119, then uint64 at
    // 120.
    static const std::vector<TypedRow> rows = {
        {"press/flag", "01DM0010003", "bool,,,", {0x0008}, "Boolean", Value(true), {0x0000}, Value(false)},
        {"press/int16",
         "01DM00110",
         "int16,,,",
         {0xFFFE},
         "Int16",
         Value(int64_t{-2}),
         {0x7FFF},
         Value(int64_t{32767})},
        {"press/uint16", "01DM00111", "uint16,,,", {0xFFFF}, "UInt16", Value(uint64_t{65535}), {1}, Value(uint64_t{1})},
        {"press/int32",
         "01DM00112",
         "int32,,,",
         {0x7960, 0xFFFE},
         "Int32",
         Value(int64_t{-100000}),
         {1, 0},
         Value(int64_t{1})},
        {"press/uint32",
         "01DM00114",
         "uint32,,,",
         {0x5E00, 0xB2D0},
         "UInt32",
         Value(uint64_t{3000000000}),
         {0xFFFF, 0xFFFF},
         Value(uint64_t{4294967295})},
        {"press/int64",
         "01DM00116",
         "int64,,,",
         {0xB000, 0xD8C6, 0xFB73, 0xFFFF},
         "Int64",
         Value(int64_t{-5000000000000}),
         {7, 0, 0, 0},
         Value(int64_t{7})},
        {"press/uint64",
         "01DM00120",
         "uint64,,,",
         {1, 0, 0, 0x8000},
         "UInt64",
         Value(uint64_t{9223372036854775809ULL}),
         {0, 0, 0, 0},
         Value(uint64_t{0})},
        {"press/float32",
         "01DM00124",
         "float32,,,",
         {0x0000, 0x3FC0},
         "Float",
         Value(1.5f),
         {0xCCCD, 0x3DCC},
         Value(0.1f)},
        {"press/float64",
         "01DM00126",
         "float64,,,",
         {0, 0, 0, 0xBFD0},
         "Double",
         Value(-0.25),
         {0, 0, 0, 0x4000},
         Value(2.0)},
        {"press/bcd16",
         "01DM00130",
         "bcd16,,,",
         {0x1234},
         "UInt16",
         Value(uint64_t{1234}),
         {0x9999},
         Value(uint64_t{9999})},
        {"press/bcd32",
         "01DM00132",
         "bcd32,,,",
         {0x5678, 0x1234},
         "UInt32",
         Value(uint64_t{12345678}),
         {0x0001, 0x0000},
         Value(uint64_t{1})},
        {"press/text",
         "01DM00140S8",
         "string,,,",
         {0x4869, 0x2074, 0x6865, 0x7265},
         "String",
         Value(std::string("Hi there")),
         {0x4F4B, 0, 0, 0},
         Value(std::string("OK"))},
        {"press/temperature",
         "01DM00150",
         "int16,0.1,\xC2\xB0"
         "C,Oven top zone",
         {234},
         "Double",
         Value(23.4),
         {0xFFF6},
         Value(-1.0)},
    };
    return rows;
}

std::string EveryRowTypeFile() {
    // The header has seven columns; each row adds its name, its address, its four columns and the
    // device press, so every row lands in one device's birth.
    std::string file = "name,address,type,scale,unit,description,device\n";
    for (const TypedRow &row : EveryRowType()) {
        file += row.name + "," + row.address + "," + row.columns + ",press\n";
    }
    return file;
}

DataType TypeNamed(const std::string &name) {
    // Data type numbers 1 through 15 are tried in turn, and the first whose name matches is
    // returned.
    for (uint32_t number = 1; number <= 15; ++number) {
        const auto type = kelomr::sparkplug::DataTypeOfNumber(number);
        if (type && name == kelomr::sparkplug::DataTypeName(*type)) {
            return *type;
        }
    }
    // An unknown name fails the test but still returns DOUBLE, so the caller can go on and report
    // more.
    ADD_FAILURE() << "no data type " << name;
    return DataType::DOUBLE;
}

// Whether kelomr poll's JSON value is the value a host read, in the
// metric's data type (a Float as a float, since JSON gives it as text).
bool SameValue(DataType type, const json &read, const Value &value) {
    // Booleans and text are compared as they are, whatever the metric's type; only numbers go
    // through the switch.
    if (read.is_boolean()) {
        return value == Value(read.get<bool>());
    }
    if (read.is_string()) {
        return value == Value(read.get<std::string>());
    }
    if (!read.is_number()) {
        return false;
    }
    switch (type) {
    case DataType::FLOAT:
        // A float comes out of JSON as the nearest double, so it is narrowed again before
        // comparing: 0.1 as a double differs from 0.1f, but narrowed it equals it.
        return value == Value(static_cast<float>(read.get<double>()));
    case DataType::DOUBLE:
        return value == Value(read.get<double>());
    case DataType::UINT8:
    case DataType::UINT16:
    case DataType::UINT32:
    case DataType::UINT64:
        // Unsigned types read as uint64, so 9223372036854775809 fits where int64 would not.
        return value == Value(read.get<uint64_t>());
    default:
        // Signed integer types and any other numeric type are read as int64.
        return value == Value(read.get<int64_t>());
    }
}

// The metrics of the births so far, by alias, for data that carry the
// alias alone.
struct BirthMetric {
    std::string device;
    std::string name;
    DataType type;
};
std::map<uint64_t, BirthMetric> AliasesOf(const std::vector<Seen> &seen) {
    // Each metric of each DBIRTH so far, keyed by its alias, which Tahu's JSON gives as text; a
    // later birth with the same alias overwrites the earlier entry.
    std::map<uint64_t, BirthMetric> aliases;
    for (const Seen &message : seen) {
        const std::string what = message["what"];
        // rfind from position 0 is a prefix test; substr(7) then drops "DBIRTH/" and leaves the
        // device, for example "press".
        if (what.rfind("DBIRTH/", 0) != 0) {
            continue;
        }
        for (const json &metric : message["decoded"]["metrics"]) {
            aliases[std::stoull(metric["alias"].get<std::string>())] = {
                what.substr(7), metric["name"].get<std::string>(), TypeNamed(metric["type"].get<std::string>())};
        }
    }
    return aliases;
}

class SparkplugCliTest : public KelomrTest {
  protected:
    void SetUp() override {
        KelomrTest::SetUp();
        // When the base fixture has already skipped the test, no broker is started.
        if (IsSkipped()) {
            return;
        }
        if (MosquittoProgram().empty()) {
            GTEST_SKIP() << "mosquitto is not installed (scripts/setup-debian installs it)";
        }
        const std::string missing = TahuScript::Missing();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        // Each test gets its own broker in its own folder, with anonymous clients let in.
        broker_ = std::make_unique<MosquittoBroker>(folder_, "allow_anonymous true\n", "", true);
        std::string why;
        ASSERT_TRUE(broker_->Start(&why)) << why;
        // The watcher connects to the broker itself, never through a gate, so it sees what the
        // node publishes and any will the broker sends on the node's behalf.
        watcher_ = std::make_unique<MqttWatcher>(broker_->Port(), "spBv1.0/#");
    }
    void TearDown() override {
        if (node_) {
            // SIGKILL ends any node a test left running, wherever it stopped; its outcome is not
            // checked here.
            node_->Signal(SIGKILL);
            node_->Finish(SOON);
        }
        // Torn down in order: first the node and the watcher, which talk to the broker, then the
        // gate that relays to it, then the broker.
        node_.reset();
        watcher_.reset();
        gate_.reset();
        broker_.reset();
        KelomrTest::TearDown();
    }

    void WriteTags(const std::string &text) { WriteFile(folder_ + "/tags.csv", text); }
    void PresetEveryRowType(bool other) {
        for (const TypedRow &row : EveryRowType()) {
            // The five digits after station and area are the word address. "01DM00110" gives 110,
            // and "01DM0010003" gives 100, because the digits past the fifth are dropped.
            Preset(CS_DM, static_cast<uint32_t>(std::stoi(row.address.substr(4, 5))),
                   other ? row.otherWords : row.words);
        }
    }

    // kelomr sparkplug as node Line1 of group Plant, rounds of 200 ms, a
    // time-out of 100 ms, its bdSeq in the test's folder unless `stateFile`
    // is false.
    std::vector<std::string> NodeArguments(const std::vector<std::string> &more, const std::string &url = "",
                                           bool stateFile = true) const {
        // The URL defaults to the broker's own; only a test that passes a gate's URL makes the
        // node reach the broker through it.
        std::vector<std::string> arguments = {"sparkplug",
                                              "--dir",
                                              folder_,
                                              "--tags",
                                              folder_ + "/tags.csv",
                                              "--group",
                                              "Plant",
                                              "--node",
                                              "Line1",
                                              "--broker",
                                              url.empty() ? broker_->Url() : url,
                                              "--interval",
                                              "200",
                                              "--timeout",
                                              "10"};
        // Without a state file the node chooses where the bdSeq goes; the state-file test checks
        // that choice.
        if (stateFile) {
            arguments.insert(arguments.end(), {"--state-file", folder_ + "/line1.bdseq"});
        }
        // Extra arguments come last, after the fixed ones.
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
    void StartNode(const std::vector<std::string> &more = {}, const std::string &url = "") {
        // The node runs in the background as a child process; node_ owns it until StopNode or
        // TearDown.
        node_ = std::make_unique<ChildRun>(KelomrCommand(NodeArguments(more, url)), RunSettings{});
    }
    RunOutcome StopNode() {
        // SIGTERM asks for a clean stop; Finish waits up to SOON for the exit and returns the
        // outcome.
        node_->Signal(SIGTERM);
        RunOutcome outcome = node_->Finish(SOON);
        node_.reset();
        return outcome;
    }
    std::string NodeSaid() const { return node_ ? node_->OutputSoFar() : ""; }

    // The first message on `what` ("DBIRTH/press") from index `from` on;
    // its index, NONE when it did not come.
    size_t Await(const std::string &what, size_t from = 0) {
        // Indices count every message the watcher has received since it connected, so `from` is
        // usually a Count() taken before the step under test.
        const size_t found = AwaitMessage(*watcher_, what, from, SOON);
        if (found == NONE) {
            ADD_FAILURE() << "no " << what << " from message " << from << " on";
        }
        return found;
    }
    // Every message so far, decoded again by Tahu on each call, so its indices match the
    // watcher's.
    std::vector<Seen> Decoded() { return DecodeMessages(tahu_, watcher_->Messages()); }

    // Each metric of the DDATA on `what` ("DDATA/press") from message
    // `from` on, in order, named and typed by the births' aliases.
    struct DataMetric {
        std::string name;
        DataType type;
        json raw;
    };
    // The metrics are taken from the raw form, since a DDATA names each metric by alias alone.
    std::vector<DataMetric> DataSince(const std::string &what, size_t from) {
        const std::vector<Seen> seen = Decoded();
        const std::map<uint64_t, BirthMetric> aliases = AliasesOf(seen);
        std::vector<DataMetric> metrics;
        for (size_t i = from; i < seen.size(); ++i) {
            if (seen[i]["what"] != what) {
                continue;
            }
            for (const json &metric : seen[i]["raw"]["metrics"]) {
                // An alias that no birth gave makes at() throw, which fails the test.
                const BirthMetric &of = aliases.at(std::stoull(metric["alias"].get<std::string>()));
                metrics.push_back({of.name, of.type, metric});
            }
        }
        return metrics;
    }
    // Until `done` holds or SOON has passed, looked at again as messages come.
    void WaitUntil(const std::function<bool()> &done) {
        const auto deadline = std::chrono::steady_clock::now() + SOON;
        // done is checked first. The wait returns on any message past the current count, or after
        // 500 ms, so a condition that turns true without a new message is still seen within half a
        // second.
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            watcher_->WaitFor([](const MqttMessage &) { return true; }, milliseconds(500), watcher_->Count());
        }
    }

    // A command from a host, encoded by Tahu.
    void Command(const std::string &topic, const json &metrics) {
        // The payload's timestamp is this machine's clock in milliseconds since the epoch; Encode
        // takes a list of requests and returns one payload for each.
        const json request = {{"payload", {{"timestamp", SystemNowMs()}, {"metrics", metrics}}}};
        const std::vector<uint8_t> payload = tahu_.Encode({request})[0];
        // Published over the watcher's own connection, as a host would send it.
        watcher_->Publish(topic, std::string(payload.begin(), payload.end()));
    }
    static int64_t SystemNowMs() {
        return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

    // Until finsim has served `more` commands after the `before` it had.
    bool ReadsServed(uint64_t before, uint64_t more) {
        const auto deadline = std::chrono::steady_clock::now() + SOON;
        // Requests() counts the commands finsim has served; it is polled every 10 ms until `more`
        // have arrived, or false once SOON has passed.
        while (Requests() < before + more) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
        return true;
    }

    std::unique_ptr<MosquittoBroker> broker_;
    // gate_ stays null, except in tests that put a gate between the node and the broker.
    std::unique_ptr<BrokerGate> gate_;
    std::unique_ptr<MqttWatcher> watcher_;
    std::unique_ptr<ChildRun> node_;
    TahuScript tahu_;
};

TEST_F(SparkplugCliTest, BirthsCarryEveryRowTypedAndTheDataEqualKelomrPoll) {
    WriteTags(EveryRowTypeFile());
    PresetEveryRowType(false);
    StartNode();
    const size_t birth = Await("DBIRTH/press");
    ASSERT_NE(birth, NONE) << NodeSaid();
    // Index 0 is the node's birth: seq 0, and bdSeq 0 from a fresh state file, with the rebirth
    // control published as false.
    std::vector<Seen> seen = Decoded();
    ASSERT_EQ(seen[0]["what"], "NBIRTH");
    EXPECT_EQ(seen[0]["decoded"]["seq"], "0");
    EXPECT_EQ(BdSeq(seen[0]), "0");
    const json &rebirth = seen[0]["decoded"]["metrics"][MetricIndex(seen[0]["decoded"], "Node Control/Rebirth")];
    EXPECT_EQ(rebirth["type"], "Boolean");
    EXPECT_EQ(rebirth["value"], false);
    EXPECT_EQ(birth, 1u) << "the device's birth follows the node's";

    const json &born = seen[birth]["decoded"];
    ASSERT_EQ(born["metrics"].size(), EveryRowType().size()) << born.dump();
    for (const TypedRow &row : EveryRowType()) {
        SCOPED_TRACE(row.name);
        const size_t index = MetricIndex(born, row.name);
        ASSERT_NE(index, NONE);
        EXPECT_EQ(born["metrics"][index]["type"], row.sparkplugType);
        // The value is read from the raw metric in the type the birth declares, so a wrong type
        // shows up as a wrong value.
        EXPECT_EQ(RawValue(seen[birth]["raw"]["metrics"][index], TypeNamed(row.sparkplugType)), row.value);
        // Read just before the birth, on this machine's clock.
        const int64_t read = std::stoll(born["metrics"][index]["timestamp"].get<std::string>());
        // The timestamp must lie within 300000 ms of now either way; a time counted in seconds
        // since the epoch would be off by far more.
        EXPECT_LE(std::llabs(read - SystemNowMs()), 5 * 60 * 1000);
    }
    const json &temperature = born["metrics"][MetricIndex(born, "press/temperature")];
    // The unit is the degree sign followed by C, in UTF-8, as the tag file gives it.
    EXPECT_EQ(temperature["properties"]["unit"]["value"], "\xC2\xB0"
                                                          "C")
        << temperature.dump();
    EXPECT_EQ(temperature["properties"]["description"]["value"], "Oven top zone");

    // Every row changes: DDATA carries each new value, and kelomr poll of
    // the same rows reads what the host was told.
    PresetEveryRowType(true);
    // Kept across calls of everyRowNew; later DDATA overwrite earlier entries, so each name holds
    // its newest value.
    std::map<std::string, Value> latest;
    const auto everyRowNew = [&] {
        for (const DataMetric &metric : DataSince("DDATA/press", birth + 1)) {
            latest[metric.name] = RawValue(metric.raw, metric.type);
        }
        return std::all_of(EveryRowType().begin(), EveryRowType().end(), [&](const TypedRow &row) {
            return latest.count(row.name) && latest[row.name] == row.other;
        });
    };
    // WaitUntil may stop at SOON without success, so the condition is asserted once more.
    WaitUntil(everyRowNew);
    ASSERT_TRUE(everyRowNew()) << NodeSaid();
    seen = Decoded();
    // One round of kelomr poll over the same tag file, printing each reading as a JSON line.
    RunOutcome read =
        Kelomr({"poll", "--dir", folder_, "--tags", folder_ + "/tags.csv", "--count", "1", "--format", "json"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    size_t compared = 0;
    for (const std::string &line : LinesWith(read.out, "{")) {
        const json reading = json::parse(line);
        const std::string name = reading["name"];
        const auto row = std::find_if(EveryRowType().begin(), EveryRowType().end(),
                                      [&](const TypedRow &r) { return r.name == name; });
        ASSERT_NE(row, EveryRowType().end()) << line;
        // Compared in the type the birth gave, against the value the host learned last.
        EXPECT_TRUE(SameValue(TypeNamed(row->sparkplugType), reading["value"], latest[name]))
            << name << ": kelomr poll " << reading["value"] << ", the host "
            << kelomr::sparkplug::ValueText(latest[name]);
        ++compared;
    }
    EXPECT_EQ(compared, EveryRowType().size()) << read.out;
    ExpectOneSeq(seen);

    const size_t before = watcher_->Count();
    RunOutcome stopped = StopNode();
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    // A clean stop publishes an NDEATH that carries the bdSeq of the birth, 0.
    const size_t death = Await("NDEATH", before);
    ASSERT_NE(death, NONE) << stopped.err;
    EXPECT_EQ(BdSeq(Decoded()[death]), "0");
    // The broker's log must show the client's own disconnect, not a lost connection.
    EXPECT_NE(ReadFile(broker_->LogFile()).find("Client " + CLIENT + " disconnected"), std::string::npos)
        << "a clean stop says DISCONNECT after its NDEATH";
}

TEST_F(SparkplugCliTest, AKilledNodeDiesThroughItsWillAndTheNextRunTakesTheNextBdSeq) {
    WriteTags("name,address\nspeed,01DM00100\n");
    StartNode();
    const size_t first = Await("NBIRTH");
    ASSERT_NE(first, NONE) << NodeSaid();
    ASSERT_NE(Await("DBIRTH/station01"), NONE);
    EXPECT_EQ(BdSeq(Decoded()[first]), "0");

    size_t before = watcher_->Count();
    // SIGKILL leaves the node no chance to publish anything, so the NDEATH awaited next is the
    // will it left with the broker.
    node_->Signal(SIGKILL);
    node_->Finish(SOON);
    node_.reset();
    const size_t will = Await("NDEATH", before);
    ASSERT_NE(will, NONE);
    const Seen death = Decoded()[will];
    EXPECT_EQ(BdSeq(death), "0") << "the will carries the bdSeq of the NBIRTH";
    // The will has no seq field.
    EXPECT_FALSE(death["decoded"].contains("seq")) << death.dump();

    before = watcher_->Count();
    StartNode();
    const size_t second = Await("NBIRTH", before);
    ASSERT_NE(second, NONE) << NodeSaid();
    // The state file gave the new run bdSeq 1, while its seq starts again at 0.
    EXPECT_EQ(BdSeq(Decoded()[second]), "1");
    EXPECT_EQ(Decoded()[second]["decoded"]["seq"], "0");
    before = watcher_->Count();
    EXPECT_EQ(StopNode().exitCode, 0);
    const size_t clean = Await("NDEATH", before);
    ASSERT_NE(clean, NONE);
    EXPECT_EQ(BdSeq(Decoded()[clean]), "1");
}

TEST_F(SparkplugCliTest, ASilentStationIsADeviceDeathAndItsAnswerABirthWhileTheOthersGoOn) {
    // A second simulator stands in for station 02; the int file names both stations, and
    // finsgw.conf routes each one to its simulator's UDP port.
    finsim::Simulator second({{0, 2, finsim::Series::CS}});
    ASSERT_TRUE(second.Start()) << second.LastError();
    WriteFile(folder_ + "/kelOMR01.int", "01=0.1.0\n01=CS1\n02=0.2.0\n02=CS1\n");
    WriteFile(folder_ + "/finsgw.conf",
              "local 0.250.0\nroute 0.1 udp 127.0.0.1:" + std::to_string(simulator_.UdpPort()) +
                  "\nroute 0.2 udp 127.0.0.1:" + std::to_string(second.UdpPort()) + "\n");
    // pump/flow names no device, so its births appear under station02, as the awaited topic shows.
    WriteTags("name,address,device\npress/speed,01DM00100,press\npump/flow,02DM00100,\n");
    uint16_t flow = 11;
    ASSERT_TRUE(second.WriteWords(0, 2, CS_DM, 100, &flow, 1));
    StartNode();
    ASSERT_NE(Await("DBIRTH/station02"), NONE) << NodeSaid();
    ASSERT_NE(Await("DBIRTH/press"), NONE);

    // The port is kept so the simulator comes back on it and the route still reaches it.
    const uint16_t udp = second.UdpPort();
    const size_t before = watcher_->Count();
    second.Stop();
    const size_t death = Await("DDEATH/station02", before);
    ASSERT_NE(death, NONE) << NodeSaid();
    // The other station is read on meanwhile.
    Preset(CS_DM, 100, {5});
    // press's station still answers, so a change there gives a DDATA after the other station's
    // death.
    const size_t pressData = Await("DDATA/press", death + 1);
    ASSERT_NE(pressData, NONE);

    flow = 12;
    ASSERT_TRUE(second.Start("127.0.0.1", udp)) << second.LastError();
    // 12 is written after the return, so the new birth must hold 12, not the 11 from before the
    // stop.
    ASSERT_TRUE(second.WriteWords(0, 2, CS_DM, 100, &flow, 1));
    const size_t reborn = Await("DBIRTH/station02", death + 1);
    ASSERT_NE(reborn, NONE) << NodeSaid();

    const std::vector<Seen> seen = Decoded();
    // Between the death and the rebirth, no DDATA may come from station02.
    for (size_t i = death + 1; i < reborn; ++i) {
        EXPECT_NE(seen[i]["what"], "DDATA/station02") << "data of a dead device, message " << i;
    }
    EXPECT_TRUE(seen[death]["decoded"].contains("seq")) << "a device's death takes its place in seq";
    const json &birth = seen[reborn]["decoded"];
    EXPECT_EQ(RawValue(seen[reborn]["raw"]["metrics"][MetricIndex(birth, "pump/flow")], DataType::UINT16),
              Value(uint64_t{12}))
        << "the birth holds what the station holds now";
    ExpectOneSeq(seen);
}

TEST_F(SparkplugCliTest, ARebirthCommandGivesTheBirthsAgainWithTheSameBdSeqAndNoDeath) {
    WriteTags("name,address,device\nspeed,01DM00100,press\n");
    StartNode();
    ASSERT_NE(Await("DBIRTH/press"), NONE) << NodeSaid();
    const size_t before = watcher_->Count();
    // A host's rebirth request, sent to the node's NCMD topic.
    Command("spBv1.0/Plant/NCMD/Line1",
            json::array({{{"name", "Node Control/Rebirth"}, {"type", "Boolean"}, {"value", true}}}));
    const size_t node = Await("NBIRTH", before);
    ASSERT_NE(node, NONE) << NodeSaid();
    const size_t device = Await("DBIRTH/press", node);
    ASSERT_NE(device, NONE);
    const std::vector<Seen> seen = Decoded();
    // The births start again at seq 0 with the same bdSeq, 0, since the connection stays; the
    // device's birth follows at seq 1.
    EXPECT_EQ(seen[node]["decoded"]["seq"], "0");
    EXPECT_EQ(BdSeq(seen[node]), "0");
    EXPECT_EQ(seen[device]["decoded"]["seq"], "1");
    for (size_t i = before; i < node; ++i) {
        EXPECT_NE(seen[i]["what"], "NDEATH") << "a rebirth is no reconnect";
    }
}

TEST_F(SparkplugCliTest, AFailedRowIsNullWithItsQualityAndMovesWithinTheDeadbandAreNoNews) {
    // level and marker are read in one block, so a round carries both.
    WriteTags("name,address,type,deadband,device\n"
              "level,01DM00100,uint16,5,press\n"
              "marker,01DM00101,uint16,,press\n"
              "broken,01DM00102,bcd16,,press\n");
    // level 100 and marker 0; the word 0x12A4 holds the digit A, which is no decimal digit, so
    // broken's bcd16 read fails.
    Preset(CS_DM, 100, {100, 0, 0x12A4});
    StartNode();
    const size_t birth = Await("DBIRTH/press");
    ASSERT_NE(birth, NONE) << NodeSaid();
    const Seen born = Decoded()[birth];
    const size_t index = MetricIndex(born["decoded"], "broken");
    ASSERT_NE(index, NONE);
    // The failed row is still in the birth, as null with a Quality property of 0.
    EXPECT_EQ(born["raw"]["metrics"][index].value("isNull", false), true) << born["raw"].dump();
    EXPECT_EQ(born["decoded"]["metrics"][index]["properties"]["Quality"]["value"], 0) << born["decoded"].dump();

    // Every value of one name in DDATA since the birth, oldest first.
    const auto valuesOf = [&](const std::string &name) {
        std::vector<Value> values;
        for (const DataMetric &metric : DataSince("DDATA/press", birth + 1)) {
            if (metric.name == name) {
                values.push_back(RawValue(metric.raw, metric.type));
            }
        }
        return values;
    };
    const auto markerIs = [&](uint64_t marker) {
        // markerIs(m) gives a condition for WaitUntil that holds when the newest marker equals m;
        // it refers to valuesOf, which lives for the whole test.
        return [&valuesOf, marker] {
            const std::vector<Value> values = valuesOf("marker");
            return !values.empty() && values.back() == Value(marker);
        };
    };
    // 5 from the value last published is no news; 6 is.
    Preset(CS_DM, 100, {105, 1});
    // level goes from 100 to 105, a move of 5, which the deadband of 5 holds back; marker still
    // changes, so the round publishes and shows the read happened.
    WaitUntil(markerIs(1));
    ASSERT_TRUE(markerIs(1)()) << NodeSaid();
    EXPECT_TRUE(valuesOf("level").empty()) << "moved by the deadband alone";
    // 94 is 6 below the 100 last published, not the 105 last read, so it is news.
    Preset(CS_DM, 100, {94, 2});
    WaitUntil(markerIs(2));
    ASSERT_TRUE(markerIs(2)()) << NodeSaid();
    EXPECT_EQ(valuesOf("level"), std::vector<Value>{Value(uint64_t{94})});

    // The row mended: its value, and its quality good again.
    Preset(CS_DM, 102, {0x0042});
    // 0x0042 is valid BCD and reads as 42, with the quality back to good.
    WaitUntil([&] { return !valuesOf("broken").empty(); });
    const std::vector<DataMetric> data = DataSince("DDATA/press", birth + 1);
    const auto mended = std::find_if(data.begin(), data.end(), [](const DataMetric &m) { return m.name == "broken"; });
    ASSERT_NE(mended, data.end()) << NodeSaid();
    EXPECT_EQ(RawValue(mended->raw, mended->type), Value(uint64_t{42}));
    EXPECT_FALSE(mended->raw.value("isNull", false)) << mended->raw.dump();
}

TEST_F(SparkplugCliTest, DeviceCommandsWriteOnlyWritableRowsWithinTheGuardAndARefusalShowsTheRealValue) {
    WriteTags("name,address,type,scale,writable,device\n"
              "setpoint,01DM00200,int16,0.1,yes,press\n"
              "fixed,01DM00201,uint16,,no,press\n"
              "outside,01DM00300,uint16,,yes,press\n"
              "limit,01DM00202,int16,0.1,yes,press\n");
    // setpoint 100 is 10.0 at scale 0.1, fixed holds 5, and limit 33 is 3.3; outside, at 300,
    // holds 6.
    Preset(CS_DM, 200, {100, 5, 33});
    Preset(CS_DM, 300, {6});
    // --writable allows only addresses matching 01DM002*, which leaves outside at 300 unwritable
    // even though its row says yes.
    StartNode({"--writable", "01DM002*"});
    ASSERT_NE(Await("DBIRTH/press"), NONE) << NodeSaid();
    const std::string topic = "spBv1.0/Plant/DCMD/Line1/press";
    // The third refusal is limit: 5000 at scale 0.1 would need 50000, beyond an int16's 32767.
    // setpoint's 23.4 at scale 0.1 becomes 234.
    const size_t before = watcher_->Count();
    // Refused, each for its own reason: not writable, outside --writable,
    // beyond what an int16 with scale 0.1 holds.
    Command(topic, json::array({{{"name", "fixed"}, {"type", "UInt16"}, {"value", 7}},
                                {{"name", "outside"}, {"type", "UInt16"}, {"value", 9}},
                                {{"name", "limit"}, {"type", "Double"}, {"value", 5000.0}}}));
    Command(topic, json::array({{{"name", "setpoint"}, {"type", "Double"}, {"value", 23.4}}}));
    const auto deadline = std::chrono::steady_clock::now() + SOON;
    // Memory is polled every 20 ms until the write lands or SOON has passed.
    while (Memory(CS_DM, 200, 1)[0] != 234 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_EQ(Memory(CS_DM, 200, 1)[0], 234) << NodeSaid();
    // The refused commands came first and are done: nothing of them is written.
    EXPECT_EQ(Memory(CS_DM, 201, 2), (std::vector<uint16_t>{5, 33}));
    EXPECT_EQ(Memory(CS_DM, 300, 1)[0], 6);

    // The write shows as data; the refused limit is published again with
    // the value the controller holds, so a host that showed 5000 corrects it.
    std::optional<Value> setpoint;
    // Each optional holds the newest value of its name since the commands were sent.
    std::optional<Value> limit;
    const auto told = [&] {
        for (const DataMetric &metric : DataSince("DDATA/press", before)) {
            if (metric.name == "setpoint" || metric.name == "limit") {
                (metric.name == "setpoint" ? setpoint : limit) = RawValue(metric.raw, metric.type);
            }
        }
        return setpoint == Value(23.4) && limit.has_value();
    };
    WaitUntil(told);
    EXPECT_EQ(setpoint, Value(23.4)) << NodeSaid();
    // limit comes back as 3.3, the value its 33 stands for at scale 0.1.
    EXPECT_EQ(limit, Value(3.3)) << NodeSaid();
    const RunOutcome stopped = StopNode();
    // The reason for each refusal is on the node's standard error, read once the node has stopped.
    EXPECT_NE(stopped.err.find("fixed is not writable"), std::string::npos) << stopped.err;
    EXPECT_NE(stopped.err.find("01DM00300 matches no --writable pattern"), std::string::npos) << stopped.err;
    EXPECT_NE(stopped.err.find("5000 does not fit"), std::string::npos) << stopped.err;
}

TEST_F(SparkplugCliTest, ThePrimaryHostsStateGovernsTheBirths) {
    WriteTags("name,address\nspeed,01DM00100\n");
    StartNode({"--primary-host", "scada"});
    // Connected and subscribed to the host's state, the node waits.
    const auto deadline = std::chrono::steady_clock::now() + SOON;
    // The broker's log shows the node subscribing to the host's state topic; it is polled every 20
    // ms.
    while (ReadFile(broker_->LogFile()).find("spBv1.0/STATE/scada") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    ASSERT_NE(ReadFile(broker_->LogFile()).find("spBv1.0/STATE/scada"), std::string::npos) << NodeSaid();
    EXPECT_EQ(watcher_->Count(), 0u) << "nothing before the host is online";

    const int64_t now = SystemNowMs();
    const auto state = [&](bool online, int64_t timestamp) {
        // Each state is retained, with timestamps now, now + 1 and now + 2, each newer than the
        // one before.
        watcher_->Publish("spBv1.0/STATE/scada", json{{"online", online}, {"timestamp", timestamp}}.dump(), true);
    };
    state(true, now);
    const size_t births = Await("NBIRTH");
    ASSERT_NE(births, NONE) << NodeSaid();
    EXPECT_EQ(BdSeq(Decoded()[births]), "0");
    ASSERT_NE(Await("DBIRTH/station01", births), NONE);
    state(false, now + 1);
    const size_t death = Await("NDEATH", births);
    ASSERT_NE(death, NONE) << NodeSaid();
    state(true, now + 2);
    const size_t again = Await("NBIRTH", death);
    ASSERT_NE(again, NONE) << NodeSaid();
    // Going offline made the node publish NDEATH; coming back online makes a new connection, hence
    // bdSeq 1.
    EXPECT_EQ(BdSeq(Decoded()[again]), "1") << "a new connection after the host's offline";
}

TEST_F(SparkplugCliTest, ReadingsWhileTheBrokerIsAwayArriveAsHistoryInOrderBeforeLiveData) {
    // The node connects through the gate, while the watcher connects straight to the broker, so
    // shutting the gate cuts off only the node.
    gate_ = std::make_unique<BrokerGate>(broker_->Port());
    WriteTags("name,address,device\ncount,01DM00100,press\n");
    Preset(CS_DM, 100, {100});
    StartNode({}, gate_->Url());
    ASSERT_NE(Await("DBIRTH/press"), NONE) << NodeSaid();

    size_t before = watcher_->Count();
    gate_->Shut();
    ASSERT_NE(Await("NDEATH", before), NONE) << "the broker publishes the will of the connection it lost";
    // Each value is read at least once: two more reads after it is set.
    for (uint16_t value = 101; value <= 105; ++value) {
        // Each value from 101 to 105 is held for two served reads: a read begun before the preset
        // may still return the old value, but the next one reads the new.
        const uint64_t served = Requests();
        Preset(CS_DM, 100, {value});
        ASSERT_TRUE(ReadsServed(served, 2)) << NodeSaid();
    }
    before = watcher_->Count();
    // Open returns false if the gate's port could not be had again.
    ASSERT_TRUE(gate_->Open());
    const size_t node = Await("NBIRTH", before);
    ASSERT_NE(node, NONE) << NodeSaid();
    const size_t device = Await("DBIRTH/press", node);
    ASSERT_NE(device, NONE);
    const size_t history = Await("DDATA/press", device);
    ASSERT_NE(history, NONE);
    Preset(CS_DM, 100, {106});
    const size_t live = Await("DDATA/press", history + 1);
    ASSERT_NE(live, NONE);

    const std::vector<Seen> seen = Decoded();
    // bdSeq 1, since the reconnect is a new connection.
    EXPECT_EQ(BdSeq(seen[node]), "1");
    EXPECT_EQ(history, device + 1) << "the history comes right after the births, before live data";
    // The birth holds the latest value as last read; every change while
    // away comes as history, oldest first, each with the time it was read,
    // so 105 is there too: from then on the controller held it.
    const json &birth = seen[device]["raw"]["metrics"][0];
    // The tag file has a single row, so metric 0 is count.
    EXPECT_EQ(RawValue(birth, DataType::UINT16), Value(uint64_t{105}));
    std::vector<Value> stored;
    std::vector<int64_t> times;
    for (const json &metric : seen[history]["raw"]["metrics"]) {
        EXPECT_TRUE(metric.value("isHistorical", false)) << metric.dump();
        stored.push_back(RawValue(metric, DataType::UINT16));
        times.push_back(std::stoll(metric["timestamp"].get<std::string>()));
    }
    EXPECT_EQ(stored, (std::vector<Value>{Value(uint64_t{101}), Value(uint64_t{102}), Value(uint64_t{103}),
                                          Value(uint64_t{104}), Value(uint64_t{105})}));
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    // The last history entry is older than the birth's reading of the same 105.
    EXPECT_LT(times.back(), std::stoll(birth["timestamp"].get<std::string>()))
        << "105 was read again after it came, and the birth carries that reading";
    const json &now = seen[live]["raw"]["metrics"][0];
    EXPECT_FALSE(now.value("isHistorical", false));
    EXPECT_EQ(RawValue(now, DataType::UINT16), Value(uint64_t{106}));
    ExpectOneSeq(seen);
}

TEST_F(SparkplugCliTest, TheStateFileLiesInSystemdsStateFolderElseInTheInstancesFolder) {
    WriteTags("name,address\nspeed,01DM00100\n");
    ASSERT_EQ(mkdir((folder_ + "/state").c_str(), 0700), 0);
    const std::string name = "/kelomr-sparkplug-Plant-Line1.bdseq";
    // Each case gives the environment of one run and the file the bdSeq must end up in;
    // STATE_DIRECTORY lists two folders separated by ':', and the first one is used.
    struct Case {
        std::vector<std::string> environment;
        std::string file;
    } cases[] = {
        {{"STATE_DIRECTORY=" + folder_ + "/state:" + folder_ + "/other"}, folder_ + "/state" + name},
        {{}, folder_ + name},
    };
    for (const Case &c : cases) {
        RunSettings settings;
        settings.environment = c.environment;
        // Two rounds, then exit, with no --state-file, so the node chooses the place.
        RunOutcome run = Kelomr(NodeArguments({"--count", "2"}, "", false), settings);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // The one connection used bdSeq 0, so the file holds 1 for the next.
        EXPECT_EQ(ReadFile(c.file), "1\n") << c.file << " holds the bdSeq of the next connection";
    }
}

TEST_F(SparkplugCliTest, WhatCannotWorkEndsWithItsExitCodeAndSaysWhy) {
    WriteTags("name,address,device\na,01DM00100,press\nb,01DM00101,drill\n");
    const std::string tags = folder_ + "/tags.csv";
    // Each case gives the arguments, the exit code expected, and a text that must appear on
    // standard error.
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string says;
    } cases[] = {
        {{"sparkplug", "--group", "Plant", "--node", "Line1"}, 64, "sparkplug needs --tags FILE"},
        {{"sparkplug", "--tags", tags, "--node", "Line1"}, 64, "sparkplug needs --group G"},
        {{"sparkplug", "--tags", tags, "--group", "Plant/A", "--node", "Line1"},
         64,
         "the group id \"Plant/A\" holds '/'"},
        {{"sparkplug", "--tags", tags, "--group", "Plant", "--node", "Line1", "--state-file", folder_ + "/none/x"},
         73,
         "the state file " + folder_ + "/none/x cannot be written"},
        {{"sparkplug", "--dir", folder_, "--tags", tags, "--group", "Plant", "--node", "Line1", "--state-file",
          folder_ + "/x.bdseq"},
         78,
         "tags.csv:3: station 01 is the device \"press\" (line 2), yet this row names \"drill\""},
    };
    for (const Case &c : cases) {
        RunOutcome run = Kelomr(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    WriteTags("name,address\na,01DM00100\n");
    // A shut gate refuses connections as a stopped broker does, on a port where no broker listens.
    gate_ = std::make_unique<BrokerGate>(broker_->Port());
    gate_->Shut();
    // Two rounds that never reach the broker, so nothing is published.
    RunOutcome unreached = Kelomr(NodeArguments({"--count", "2"}, gate_->Url()));
    EXPECT_EQ(unreached.exitCode, 69) << unreached.err;
    EXPECT_NE(unreached.err.find("nothing was published: the broker " + gate_->Url() + " was never reached"),
              std::string::npos)
        << unreached.err;
}

} // namespace
} // namespace sparkplugtest
