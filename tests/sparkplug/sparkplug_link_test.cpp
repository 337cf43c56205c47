// The Sparkplug link against a real mosquitto on loopback, fed by a
// stand-in for the engine. Every payload the tests check is read by Eclipse
// Tahu's sparkplug-payload; the broker's own log shows the CONNECT's flags
// and what was published how.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/mqtt/sparkplug_link.h"
#include "host/sparkplug/system_clock.h"
#include "host/sparkplug/topic.h"
#include "tests/host/child_run.h"
#include "tests/host/mqtt_broker.h"
#include "tests/host/test_io.h"
#include "tests/sparkplug/link_plant.h"
#include "tests/sparkplug/session_fixture.h"
#include "tests/sparkplug/sparkplug_seen.h"
#include "tests/sparkplug/tahu_script.h"

namespace sparkplugtest {
namespace {

using kelomr::ReconnectPause;
using kelomr::SparkplugLink;
using kelomr::SparkplugLinkSettings;
using kelomr::SparkplugLinkStatus;
using nlohmann::json;
using std::chrono::milliseconds;

// A message on loopback, or a connection, on a loaded machine.
constexpr milliseconds SOON{15000};
// The client id the link connects with, also matched in the broker's log lines.
const std::string CLIENT = "line1-test";
// The retained STATE topic of the primary host "scada" in the test that sets one.
const std::string STATE_TOPIC = "spBv1.0/STATE/scada";

// A fake clock the link's thread reads while the test moves it.
class SharedClock : public Clock {
  public:
    // Starts UTC at the real time, so timestamps look current. The steady clock starts on its own
    // value, which only the tests' differences use.
    SharedClock() : utc_(SystemClock().UtcMs()) {}
    int64_t UtcMs() const override { return utc_; }
    int64_t SteadyMs() const override { return steady_; }
    // Moves UTC and steady time together. Reconnect pauses are measured on steady time and payload
    // timestamps on UTC, so both stay in step.
    void Advance(int64_t ms) {
        utc_ += ms;
        steady_ += ms;
    }

  private:
    // Atomic, because the link's thread reads these fields while the test thread advances them.
    std::atomic<int64_t> utc_;
    std::atomic<int64_t> steady_{5000000};
};

// The engine's side of the link: what it is asked to write, and what the
// link tells.
class StandInEngine {
  public:
    // The hooks capture `this`, so the StandInEngine must outlive any link opened with them. Both
    // hooks record under the mutex and wake every waiter.
    kelomr::SparkplugLinkHooks Hooks() {
        kelomr::SparkplugLinkHooks hooks;
        // Runs on the link's thread, not the test's.
        hooks.write = [this](const WriteRequest &write) {
            std::lock_guard<std::mutex> lock(mutex_);
            writes_.push_back(write);
            changed_.notify_all();
        };
        hooks.log = [this](LogLevel, const std::string &text) {
            std::lock_guard<std::mutex> lock(mutex_);
            logs_ += text + "\n";
            changed_.notify_all();
        };
        return hooks;
    }
    // Returns every write so far, even when fewer than `count` arrived within the limit, so
    // callers check the size themselves.
    std::vector<WriteRequest> WaitForWrites(size_t count, milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return writes_.size() >= count; });
        return writes_;
    }
    // True once `part` appears anywhere in the accumulated log text within the limit; false on
    // timeout.
    bool WaitForLog(const std::string &part, milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return logs_.find(part) != std::string::npos; });
    }
    // A snapshot under the lock, used mostly in failure messages.
    std::string Logs() {
        std::lock_guard<std::mutex> lock(mutex_);
        return logs_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<WriteRequest> writes_;
    std::string logs_;
};

// Turns the payload bytes into the string form that the watcher's Publish takes.
std::string Bytes(const std::vector<uint8_t> &payload) {
    return std::string(payload.begin(), payload.end());
}

class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp also skips the test body, so each test can assume a broker and Tahu.
        if (MosquittoProgram().empty()) {
            GTEST_SKIP() << "mosquitto is not installed (scripts/setup-debian installs it)";
        }
        const std::string missing = TahuScript::Missing();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        // Anonymous login, so the watcher can connect.
        StartBroker("allow_anonymous true\n");
    }

    // `watch`: with a watcher on every Sparkplug topic, which needs a
    // broker that lets anyone in.
    void StartBroker(const std::string &settings, const std::string &second = "", bool watch = true) {
        // The old watcher goes before its broker, and the new broker replaces the old one in the
        // same folder.
        watcher_.reset();
        broker_.reset();
        broker_ = std::make_unique<MosquittoBroker>(folder_.Path(), settings, second, true);
        std::string why;
        ASSERT_TRUE(broker_->Start(&why)) << why;
        if (watch) {
            Watch();
        }
    }
    // The watcher subscribes to every spBv1.0 topic, so it also records the STATE messages the
    // test publishes itself.
    void Watch() { watcher_ = std::make_unique<MqttWatcher>(broker_->Port(), "spBv1.0/#"); }

    // An empty URL means the running broker's own. A URL that does not parse is recorded as a
    // non-fatal failure, and the settings are still returned.
    SparkplugLinkSettings Settings(const std::string &url = "") const {
        SparkplugLinkSettings settings;
        std::string why;
        EXPECT_TRUE(kelomr::ParseBrokerUrl(url.empty() ? broker_->Url() : url, &settings.login.broker, &why)) << why;
        settings.login.clientId = CLIENT;
        return settings;
    }

    std::unique_ptr<SparkplugLink> Open(const Clock &clock, const std::function<void(NodeConfig &)> &change = nullptr,
                                        const std::optional<SparkplugLinkSettings> &settings = std::nullopt) {
        // The bdSeq file lives in the test's folder, so a second Open in the same test continues
        // from what the first one stored.
        NodeConfig node = LinkPlant(folder_.File("bdseq"));
        if (change) {
            change(node);
        }
        std::string why;
        // Returns null when Open fails, with its reason recorded through the EXPECT.
        auto link = SparkplugLink::Open(settings ? *settings : Settings(), node, clock, engine_.Hooks(), &why);
        EXPECT_TRUE(link) << why;
        return link;
    }

    // Both devices up, the link started, and its births out: the index of
    // the last one, NONE when they did not come.
    size_t Births(SparkplugLink &link, const Clock &clock) {
        // Both devices are up before Start, so the first connection births them both.
        for (const char *device : {"Press", "Oven"}) {
            link.DeviceUp(device, FirstReadings(device, clock.UtcMs()));
        }
        link.Start();
        // Oven's birth comes last, so seeing it means all births are out.
        return Await("DBIRTH/Oven");
    }

    // The first message on `what` from index `from` on; its index, NONE
    // when none came.
    size_t Await(const std::string &what, size_t from = 0) {
        // Returns NONE after SOON with no match, and records a failure that includes the link's
        // log.
        const size_t found = AwaitMessage(*watcher_, what, from, SOON);
        if (found == NONE) {
            ADD_FAILURE() << "no " << what << " from message " << from << " on; the link says:\n" << engine_.Logs();
        }
        return found;
    }

    // Every message so far, the Sparkplug payloads read by Tahu.
    std::vector<Seen> Decoded() { return DecodeMessages(tahu_, watcher_->Messages()); }

    // Encode takes a list of requests and returns one payload per request; this takes the single
    // one.
    std::vector<uint8_t> TahuPayload(const json &request) { return tahu_.Encode({request})[0]; }

    std::string BrokerLog() const { return ReadFile(broker_->LogFile()); }

    // Holds the broker's config and log, the bdSeq file, the password file and the certificates.
    testsupport::TempFolder folder_{"splink"};
    std::unique_ptr<MosquittoBroker> broker_;
    std::unique_ptr<MqttWatcher> watcher_;
    StandInEngine engine_;
    TahuScript tahu_;
};

TEST_F(LinkTest, BirthsComeFirstThenEveryTypeAsDataWithOneSeqAcrossTopicsThatWraps) {
    SystemClock clock;
    auto link = Open(clock);
    ASSERT_TRUE(link);
    ASSERT_NE(Births(*link, clock), NONE);
    // Taken after the births, so the offsets below come after every birth timestamp.
    const int64_t start = clock.UtcMs();

    std::vector<Reading> again;
    for (const TypedValue &typed : EveryTypeAgain()) {
        // A second value for each type, all stamped start + 1, so they leave the Press in one
        // DDATA.
        again.push_back(Reading{TypeMetric(typed.type), typed.value, Quality::GOOD, start + 1});
    }
    link->Readings("Press", again);
    // Oven going down and up again gives a DDEATH and a second DBIRTH, carrying only Setpoint.
    link->DeviceDown("Oven", "no answer");
    link->DeviceUp("Oven", {Reading{"Setpoint", 200.0, Quality::GOOD, start + 2}});
    // Enough messages to carry the shared seq past its 0–255 range at least once.
    constexpr int SERIES = 300;
    for (int i = 0; i < SERIES; ++i) {
        link->Readings("Press", {Reading{"Speed", int64_t{i}, Quality::GOOD, start + 3 + i}});
    }
    // NBIRTH, the two DBIRTHs, the types' DDATA, Oven's DDEATH and DBIRTH,
    // then the series.
    const size_t total = 6 + SERIES;
    ASSERT_TRUE(watcher_->WaitFor([](const MqttMessage &) { return true; }, SOON, total - 1))
        << watcher_->Count() << " messages of " << total;
    const std::vector<Seen> seen = Decoded();
    // Exactly the expected messages, with no repeats.
    ASSERT_EQ(seen.size(), total);
    const std::vector<std::string> firsts = {"NBIRTH",      "DBIRTH/Press", "DBIRTH/Oven",
                                             "DDATA/Press", "DDEATH/Oven",  "DBIRTH/Oven"};
    for (size_t i = 0; i < firsts.size(); ++i) {
        EXPECT_EQ(seen[i]["what"], firsts[i]) << "message " << i;
    }

    const json &node = seen[0]["decoded"];
    EXPECT_EQ(node["seq"], "0");
    // The NBIRTH timestamp lies within five minutes of the test's start.
    EXPECT_LT(std::llabs(std::stoll(node["timestamp"].get<std::string>()) - start), 5 * 60 * 1000);
    EXPECT_EQ(node["metrics"][MetricIndex(node, "bdSeq")]["type"], "Int64");
    // With a fresh bdSeq file, the first connection uses bdSeq 0.
    EXPECT_EQ(BdSeq(seen[0]), "0");
    const json &rebirth = node["metrics"][MetricIndex(node, "Node Control/Rebirth")];
    EXPECT_EQ(rebirth["type"], "Boolean");
    EXPECT_EQ(rebirth["value"], false);
    // The rebirth control is the one metric named here without an alias.
    EXPECT_FALSE(rebirth.contains("alias"));

    // The births name every metric with its type and value; data after them
    // carries the alias alone, read by the birth's type.
    std::map<uint64_t, DataType> typeOfAlias;
    for (const TypedValue &typed : EveryType()) {
        SCOPED_TRACE(TypeMetric(typed.type));
        const size_t index = MetricIndex(seen[1]["decoded"], TypeMetric(typed.type));
        ASSERT_NE(index, NONE);
        EXPECT_EQ(seen[1]["decoded"]["metrics"][index]["type"], DataTypeName(typed.type));
        EXPECT_EQ(RawValue(seen[1]["raw"]["metrics"][index], typed.type), typed.value);
        // Press's birth gives each type's metric an alias; data below is decoded through this map.
        typeOfAlias[Alias(seen[1], TypeMetric(typed.type))] = typed.type;
    }
    const json &data = seen[3]["raw"]["metrics"];
    ASSERT_EQ(data.size(), EveryTypeAgain().size()) << seen[3]["raw"].dump();
    for (size_t i = 0; i < data.size(); ++i) {
        // Tahu's raw JSON gives 64-bit fields as strings.
        const uint64_t alias = std::stoull(data[i].at("alias").get<std::string>());
        ASSERT_EQ(typeOfAlias.count(alias), 1u) << data[i].dump();
        const DataType type = typeOfAlias[alias];
        SCOPED_TRACE(TypeMetric(type));
        EXPECT_FALSE(data[i].contains("name") || data[i].contains("datatype")) << data[i].dump();
        const auto expected = std::find_if(EveryTypeAgain().begin(), EveryTypeAgain().end(),
                                           [&](const TypedValue &typed) { return typed.type == type; });
        EXPECT_EQ(RawValue(data[i], type), expected->value);
    }
    // seen[5] is Oven's second birth, carrying the Setpoint of 200 it came back with.
    EXPECT_EQ(RawValue(seen[5]["raw"]["metrics"][0], DataType::DOUBLE), Value(200.0));

    const uint64_t speed = Alias(seen[1], "Speed");
    for (int i = 0; i < SERIES; ++i) {
        // The series starts after the six messages above, at index 6.
        const json &metric = seen[6 + i]["raw"]["metrics"][0];
        ASSERT_EQ(metric["alias"], std::to_string(speed)) << "reading " << i;
        // Speed's birth type is INT16, so the raw value is read that way.
        EXPECT_EQ(RawValue(metric, DataType::INT16), Value(int64_t{i})) << "reading " << i;
    }
    EXPECT_GE(ExpectOneSeq(seen), 1u);

    // The broker saw a clean session with a QoS 1 will that is not
    // retained, the subscriptions before any publication, and every
    // publication QoS 0, not retained.
    const std::string log = BrokerLog();
    // Exactly one CONNECT from the client with these flags, so the link connected once.
    EXPECT_EQ(LinesWith(log, "as " + CLIENT + " (p2, c1, k30)").size(), 1u) << log;
    const std::vector<std::string> lines = LinesWith(log, "");
    const auto will = std::find_if(lines.begin(), lines.end(), [](const std::string &line) {
        return line.find("Will message") != std::string::npos;
    });
    // The broker logs the will's topic on the line after "Will message".
    ASSERT_TRUE(will != lines.end() && will + 1 != lines.end()) << log;
    EXPECT_NE(will->find("(r0, q1)"), std::string::npos) << *will;
    EXPECT_NE((will + 1)->find("\tspBv1.0/Plant/NDEATH/Line1"), std::string::npos)
        << "the will's topic: " << *(will + 1);
    const std::vector<std::string> publishes = LinesWith(log, "Received PUBLISH from " + CLIENT);
    EXPECT_EQ(publishes.size(), total);
    for (const std::string &line : publishes) {
        EXPECT_NE(line.find("(d0, q0, r0, m0, "), std::string::npos) << line;
    }
    // The first SUBSCRIBE is logged before the first PUBLISH.
    EXPECT_LT(log.find("Received SUBSCRIBE from " + CLIENT), log.find("Received PUBLISH from " + CLIENT));
}

TEST_F(LinkTest, AfterABrokerRestartTheNodeBirthsWithTheNextBdSeqAndSendsTheGapAsHistoryOldestFirst) {
    // A SharedClock lets the test bring on the reconnect attempt without waiting out the pause.
    SharedClock clock;
    auto link = Open(clock);
    ASSERT_TRUE(link);
    const int64_t start = clock.UtcMs();
    link->DeviceUp("Press", FirstReadings("Press", start));
    link->Start();
    ASSERT_NE(Await("DBIRTH/Press"), NONE);

    // The watcher goes with the broker. The new one records only what follows the restart, so
    // index 0 is the new NBIRTH.
    watcher_.reset();
    broker_->Stop();
    // The link has seen the loss and scheduled a retry, so the readings below go to the store.
    ASSERT_TRUE(link->WaitFor([](const SparkplugLinkStatus &s) { return !s.connected && s.nextAttemptMs >= 0; }, SOON))
        << engine_.Logs();
    for (int i = 1; i <= 3; ++i) {
        // Speeds -1, -2 and -3 at start + 1000, + 2000 and + 3000.
        link->Readings("Press", {Reading{"Speed", int64_t{-i}, Quality::GOOD, start + i * 1000}});
    }
    std::string why;
    ASSERT_TRUE(broker_->Start(&why)) << why;
    Watch();
    // The first pause is due at once on the link's steady clock, so it retries now.
    clock.Advance(ReconnectPause::FIRST_MS);
    const size_t history = Await("DDATA/Press");
    ASSERT_NE(history, NONE);
    link->Readings("Press", {Reading{"Speed", int64_t{7}, Quality::GOOD, start + 5000}});
    const size_t live = Await("DDATA/Press", history + 1);
    ASSERT_NE(live, NONE);

    const std::vector<Seen> seen = Decoded();
    ASSERT_EQ(seen[0]["what"], "NBIRTH");
    // The second connection takes the next bdSeq.
    EXPECT_EQ(BdSeq(seen[0]), "1");
    ASSERT_EQ(seen[1]["what"], "DBIRTH/Press");
    EXPECT_EQ(history, 2u) << "the history follows the births at once";
    // The birth carries the latest reading; the two before it are history.
    const json &birthSpeed = seen[1]["raw"]["metrics"][MetricIndex(seen[1]["decoded"], "Speed")];
    EXPECT_EQ(RawValue(birthSpeed, DataType::INT16), Value(int64_t{-3}));
    EXPECT_EQ(birthSpeed["timestamp"], std::to_string(start + 3000));
    const json &stored = seen[history]["raw"]["metrics"];
    ASSERT_EQ(stored.size(), 2u) << seen[history]["raw"].dump();
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(stored[i].value("isHistorical", false), true) << stored[i].dump();
        EXPECT_EQ(stored[i]["timestamp"], std::to_string(start + 1000 * (i + 1)));
        // Oldest first: -1 at +1000, then -2 at +2000.
        EXPECT_EQ(RawValue(stored[i], DataType::INT16), Value(-static_cast<int64_t>(i + 1)));
    }
    const json &now = seen[live]["raw"]["metrics"];
    ASSERT_EQ(now.size(), 1u);
    EXPECT_FALSE(now[0].value("isHistorical", false));
    EXPECT_EQ(RawValue(now[0], DataType::INT16), Value(int64_t{7}));
    ExpectOneSeq(seen);
}

TEST_F(LinkTest, AKilledNodeDiesThroughItsWillAndComesBackWithTheNextBdSeqThenStopsCleanly) {
    const std::string client = "line1-node";
    // A separate process, so it can be killed without a clean disconnect. It shares the bdSeq file
    // across both runs.
    const std::vector<std::string> command = {LINK_TEST_NODE, broker_->Url(), folder_.File("bdseq"), client};
    auto node = std::make_unique<ChildRun>(command, RunSettings{});
    const size_t first = Await("NBIRTH");
    ASSERT_NE(first, NONE);
    // SIGKILL leaves the TCP connection to drop, so the broker publishes the node's will.
    node->Signal(SIGKILL);
    node->Finish(SOON);
    const size_t will = Await("NDEATH", first);
    ASSERT_NE(will, NONE);

    node = std::make_unique<ChildRun>(command, RunSettings{});
    const size_t second = Await("NBIRTH", will);
    ASSERT_NE(second, NONE);
    ASSERT_NE(Await("DBIRTH/Oven", second), NONE);
    // SIGTERM lets the node stop cleanly, publishing its own death before it exits with 0.
    node->Signal(SIGTERM);
    const RunOutcome outcome = node->Finish(SOON);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    const size_t clean = Await("NDEATH", second);
    ASSERT_NE(clean, NONE);

    const std::vector<Seen> seen = Decoded();
    EXPECT_EQ(BdSeq(seen[first]), "0");
    // The will has no seq, unlike messages the node publishes itself while alive.
    EXPECT_EQ(BdSeq(seen[will]), "0") << "the will is the death of the connection that was killed";
    EXPECT_FALSE(seen[will]["decoded"].contains("seq"));
    // The restarted process read the bdSeq file and took the next value.
    EXPECT_EQ(BdSeq(seen[second]), "1");
    EXPECT_EQ(BdSeq(seen[clean]), "1");
    EXPECT_FALSE(seen[clean]["decoded"].contains("seq"));
    // The node published its death itself and then said DISCONNECT, so the
    // broker dropped the will.
    const std::string log = BrokerLog();
    const size_t published = log.find("Received PUBLISH from " + client + " (d0, q0, r0, m0, 'spBv1.0/Plant/NDEATH");
    ASSERT_NE(published, std::string::npos) << log;
    EXPECT_NE(log.find("Received DISCONNECT from " + client, published), std::string::npos) << log;
}

TEST_F(LinkTest, ARebirthCommandGivesTheBirthsAgainWithTheSameBdSeqAndNoDeath) {
    SystemClock clock;
    auto link = Open(clock);
    ASSERT_TRUE(link);
    const size_t first = Births(*link, clock);
    ASSERT_NE(first, NONE);
    // A host's NCMD setting the rebirth control to true.
    const json rebirth = {{"payload",
                           {{"timestamp", clock.UtcMs()},
                            {"metrics", {{{"name", "Node Control/Rebirth"}, {"type", "Boolean"}, {"value", true}}}}}}};
    watcher_->Publish("spBv1.0/Plant/NCMD/Line1", Bytes(TahuPayload(rebirth)));
    const size_t again = Await("NBIRTH", first + 1);
    ASSERT_NE(again, NONE);
    ASSERT_NE(Await("DBIRTH/Oven", again), NONE);

    const std::vector<Seen> seen = Decoded();
    // A rebirth keeps the connection, so the bdSeq does not change.
    EXPECT_EQ(BdSeq(seen[again]), BdSeq(seen[0]));
    for (const Seen &one : seen) {
        EXPECT_NE(one["what"], "NDEATH");
    }
    ExpectOneSeq(seen);
    // No reconnect took place: only the node and the watcher ever connected.
    EXPECT_EQ(LinesWith(BrokerLog(), "New client connected").size(), 2u) << "the node and the watcher, once each";
}

TEST_F(LinkTest, DeviceCommandsReachTheEngineForWritableMetricsAloneAndAFailedWriteShowsTheRealValue) {
    SystemClock clock;
    auto link = Open(clock);
    ASSERT_TRUE(link);
    ASSERT_NE(Births(*link, clock), NONE);
    const std::vector<Seen> seen = Decoded();
    const uint64_t speed = Alias(seen[1], "Speed");

    const int64_t now = clock.UtcMs();
    const json label = {
        {"payload", {{"timestamp", now}, {"metrics", {{{"name", "Label"}, {"type", "String"}, {"value", "x"}}}}}}};
    // As a host sends it: by alias, without datatype, -7 sign-extended.
    const json byAlias = {{"raw", true},
                          {"payload",
                           {{"timestamp", std::to_string(now)},
                            {"metrics", {{{"alias", std::to_string(speed)}, {"intValue", 4294967289u}}}}}}};
    const json setpoint = {
        {"payload", {{"timestamp", now}, {"metrics", {{{"name", "Setpoint"}, {"type", "Double"}, {"value", 2.5}}}}}}};
    // One Encode call for all three commands, so commands[i] matches the i-th request.
    const std::vector<std::vector<uint8_t>> commands = tahu_.Encode({label, byAlias, setpoint});
    watcher_->Publish("spBv1.0/Plant/DCMD/Line1/Press", Bytes(commands[0]));
    watcher_->Publish("spBv1.0/Plant/DCMD/Line1/Press", Bytes(commands[1]));
    watcher_->Publish("spBv1.0/Plant/DCMD/Line1/Oven", Bytes(commands[2]));

    // The commands are taken in order, so the refused one came before.
    const std::vector<WriteRequest> writes = engine_.WaitForWrites(2, SOON);
    ASSERT_EQ(writes.size(), 2u) << engine_.Logs();
    EXPECT_EQ(writes[0].device, "Press");
    EXPECT_EQ(writes[0].metric, "Speed");
    EXPECT_EQ(writes[0].type, DataType::INT16);
    // The unsigned intValue is read through Speed's INT16 type as -7.
    EXPECT_EQ(writes[0].value, Value(int64_t{-7}));
    EXPECT_EQ(writes[1].device, "Oven");
    EXPECT_EQ(writes[1].metric, "Setpoint");
    EXPECT_EQ(writes[1].value, Value(2.5));
    EXPECT_NE(engine_.Logs().find("metric Label refused: it is not writable"), std::string::npos) << engine_.Logs();

    // The controller refused the setpoint: its unchanged value is news for
    // the host that asked.
    const size_t before = watcher_->Count();
    link->WriteFailed("Oven", "Setpoint", "the controller refused it");
    // After a failed write, the reading is published even if the value the host last saw is
    // unchanged.
    link->Readings("Oven", {Reading{"Setpoint", 180.0, Quality::GOOD, clock.UtcMs()}});
    const size_t shown = Await("DDATA/Oven", before);
    ASSERT_NE(shown, NONE);
    EXPECT_EQ(RawValue(Decoded()[shown]["raw"]["metrics"][0], DataType::DOUBLE), Value(180.0));
}

// An engine that refuses a write at once reports it from the write hook,
// on the link's own thread, which must not wait for room it alone makes.
TEST_F(LinkTest, AWriteRefusedFromTheWriteHookIsTakenWhenTheInboxIsFull) {
    SystemClock clock;
    SparkplugLinkSettings settings = Settings();
    // Room for the two devices' first events, no more.
    settings.inboxRoom = 2;
    std::mutex mutex;
    std::condition_variable changed;
    bool inHook = false;
    bool full = false;
    std::optional<bool> reported;
    // Set right after Open; the hook runs only on a command, which comes after the births.
    SparkplugLink *raw = nullptr;
    kelomr::SparkplugLinkHooks hooks = engine_.Hooks();
    hooks.write = [&](const WriteRequest &write) {
        std::unique_lock<std::mutex> lock(mutex);
        inHook = true;
        changed.notify_all();
        // Holds the link's thread in the hook until the test has filled the inbox.
        changed.wait_for(lock, SOON, [&] { return full; });
        // Released before WriteFailed, so the test thread is not blocked on the mutex during the
        // call.
        lock.unlock();
        // Called from the link's own thread with the inbox full; the call must return without
        // waiting for room that only this thread can free.
        const bool taken = raw->WriteFailed(write.device, write.metric, "station 01 is down");
        lock.lock();
        // The return value tells whether the report was taken.
        reported = taken;
        changed.notify_all();
    };
    std::string why;
    auto link = SparkplugLink::Open(settings, LinkPlant(folder_.File("bdseq")), clock, hooks, &why);
    ASSERT_TRUE(link) << why;
    raw = link.get();
    ASSERT_NE(Births(*link, clock), NONE);
    const json setpoint = {
        {"payload",
         {{"timestamp", clock.UtcMs()}, {"metrics", {{{"name", "Setpoint"}, {"type", "Double"}, {"value", 2.5}}}}}}};
    watcher_->Publish("spBv1.0/Plant/DCMD/Line1/Oven", Bytes(TahuPayload(setpoint)));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, SOON, [&] { return inHook; })) << engine_.Logs();
    }
    for (int i = 0; i < 2; ++i) {
        // Readings returns true when accepted. Two of them fill the inbox while its only reader
        // waits in the hook.
        ASSERT_TRUE(link->Readings("Oven", {Reading{"Setpoint", 180.0, Quality::GOOD, clock.UtcMs()}}));
    }
    std::unique_lock<std::mutex> lock(mutex);
    full = true;
    changed.notify_all();
    // A value means WriteFailed returned instead of blocking.
    ASSERT_TRUE(changed.wait_for(lock, SOON, [&] { return reported.has_value(); }))
        << "the hook still waits for room in the inbox";
    EXPECT_TRUE(*reported);
    lock.unlock();
    EXPECT_TRUE(engine_.WaitForLog("the write of device Oven metric Setpoint failed (station 01 is down)", SOON))
        << engine_.Logs();
}

TEST_F(LinkTest, ThePrimaryHostsStateGovernsTheBirthsAndTheConnection) {
    SystemClock clock;
    auto link = Open(clock, [](NodeConfig &node) { node.primaryHost = "scada"; });
    ASSERT_TRUE(link);
    link->DeviceUp("Press", FirstReadings("Press", clock.UtcMs()));
    link->Start();
    // Connected, but there is no birth yet: the host has not said it is online.
    ASSERT_TRUE(link->WaitFor([](const SparkplugLinkStatus &s) { return s.connected; }, SOON)) << engine_.Logs();
    // Hosts publish their state retained, so it reaches the node whenever
    // it subscribes.
    watcher_->Publish(STATE_TOPIC, R"({"online":true,"timestamp":1000})", true);
    const size_t birth = Await("NBIRTH");
    ASSERT_NE(birth, NONE);

    // An older offline, such as a will the broker delivers late, is left
    // alone: data goes on.
    watcher_->Publish(STATE_TOPIC, R"({"online":false,"timestamp":500})", true);
    ASSERT_TRUE(engine_.WaitForLog("an older STATE of host scada left alone", SOON)) << engine_.Logs();
    link->Readings("Press", {Reading{"Speed", int64_t{5}, Quality::GOOD, clock.UtcMs()}});
    const size_t data = Await("DDATA/Press", birth);
    ASSERT_NE(data, NONE);

    // A newer offline: death, DISCONNECT, and a new connection with the
    // next bdSeq whose births wait for the host.
    watcher_->Publish(STATE_TOPIC, R"({"online":false,"timestamp":2000})", true);
    const size_t death = Await("NDEATH", data);
    ASSERT_NE(death, NONE);
    // The second connection is up, but its births wait for an online STATE newer than 2000.
    ASSERT_TRUE(link->WaitFor([](const SparkplugLinkStatus &s) { return s.connected && s.connections == 2; }, SOON))
        << engine_.Logs();
    watcher_->Publish(STATE_TOPIC, R"({"online":true,"timestamp":3000})", true);
    const size_t rebirth = Await("NBIRTH", death);
    ASSERT_NE(rebirth, NONE);

    const std::vector<Seen> seen = Decoded();
    EXPECT_EQ(BdSeq(seen[birth]), "0");
    EXPECT_EQ(BdSeq(seen[death]), "0");
    EXPECT_EQ(BdSeq(seen[rebirth]), "1");
    // Nothing from the node between its death and its rebirth; the watcher saw only its own STATE
    // messages.
    for (size_t i = death + 1; i < rebirth; ++i) {
        EXPECT_EQ(seen[i]["what"], "STATE/scada") << "message " << i;
    }
    ExpectOneSeq(seen);
    const std::string log = BrokerLog();
    EXPECT_EQ(LinesWith(log, "Received DISCONNECT from " + CLIENT).size(), 1u) << log;
    // The two CONNECTs are the first connection and the one after the offline STATE.
    EXPECT_EQ(LinesWith(log, "as " + CLIENT + " (p2, c1, k30)").size(), 2u) << log;
}

TEST_F(LinkTest, ABrokerAwayIsTriedAfterPausesFromOneSecondDoublingToThirtyOnTheHandedClockWithOneBdSeq) {
    watcher_.reset();
    // No broker is running before the link starts, so every attempt is refused.
    broker_->Stop();
    SharedClock clock;
    auto link = Open(clock);
    ASSERT_TRUE(link);
    link->DeviceUp("Press", FirstReadings("Press", clock.UtcMs()));
    link->Start();
    // Each pause doubles from one second and stops at 30.
    const int64_t pauses[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (size_t i = 0; i < std::size(pauses); ++i) {
        const uint64_t attempts = i + 1;
        ASSERT_TRUE(link->WaitFor(
            [&](const SparkplugLinkStatus &s) { return s.attempts == attempts && s.nextAttemptMs >= 0; }, SOON))
            << "attempt " << attempts << "; the link says:\n"
            << engine_.Logs();
        const SparkplugLinkStatus status = link->Status();
        // The pause is scheduled on the handed steady clock, so this difference is exact.
        EXPECT_EQ(status.nextAttemptMs - clock.SteadyMs(), pauses[i]) << "after attempt " << attempts;
        EXPECT_EQ(status.bdSeq, 0) << "no CONNECT reached a broker";
        // Moving the clock by the pause brings the next attempt due without waiting.
        clock.Advance(pauses[i]);
    }
    ASSERT_TRUE(
        link->WaitFor([](const SparkplugLinkStatus &s) { return s.attempts == 8 && s.nextAttemptMs >= 0; }, SOON));
    // The second attempt's refusal was logged with the two-second pause that followed it.
    EXPECT_NE(engine_.Logs().find("not reached: Connection refused; trying again in 2 s"), std::string::npos)
        << engine_.Logs();

    std::string why;
    ASSERT_TRUE(broker_->Start(&why)) << why;
    Watch();
    // The longest pause is enough to bring the pending attempt due, wherever the schedule stands.
    clock.Advance(ReconnectPause::LONGEST_MS);
    const size_t birth = Await("NBIRTH");
    ASSERT_NE(birth, NONE);
    // Failed attempts did not use a bdSeq, so the first accepted connection takes 0.
    EXPECT_EQ(BdSeq(Decoded()[birth]), "0");

    // A connection the broker accepted starts the pauses again.
    watcher_.reset();
    broker_->Stop();
    ASSERT_TRUE(link->WaitFor([](const SparkplugLinkStatus &s) { return s.nextAttemptMs >= 0; }, SOON));
    // After an accepted connection the pauses restart from the first.
    EXPECT_EQ(link->Status().nextAttemptMs - clock.SteadyMs(), ReconnectPause::FIRST_MS);
}

TEST_F(LinkTest, ARefusalIsToldWithTheBrokersReasonAndCountsAsAFailedAttempt) {
    const std::string passwd = MosquittoProgram("mosquitto_passwd");
    if (passwd.empty()) {
        GTEST_SKIP() << "mosquitto_passwd is not installed";
    }
    const std::string passwords = folder_.File("passwords");
    // A password file holding one user for the broker below.
    ASSERT_EQ(RunToEnd({passwd, "-b", "-c", passwords, "line1", "secret"}).exitCode, 0);
    // Anonymous login is off, so no watcher is started.
    StartBroker("allow_anonymous false\npassword_file " + passwords + "\n", "", false);
    SharedClock clock;
    SparkplugLinkSettings settings = Settings();
    settings.login.username = "line1";
    // A wrong password, so the broker refuses the CONNECT.
    settings.login.password = "wrong";
    auto link = Open(clock, nullptr, settings);
    ASSERT_TRUE(link);
    link->Start();
    ASSERT_TRUE(engine_.WaitForLog("refused the connection: Connection Refused: not authorised", SOON))
        << engine_.Logs();
    ASSERT_TRUE(
        link->WaitFor([](const SparkplugLinkStatus &s) { return s.attempts == 1 && s.nextAttemptMs >= 0; }, SOON));
    // A refusal counts as a failed attempt, and the pauses go 1000, then 2000.
    EXPECT_EQ(link->Status().nextAttemptMs - clock.SteadyMs(), 1000);
    clock.Advance(1000);
    ASSERT_TRUE(
        link->WaitFor([](const SparkplugLinkStatus &s) { return s.attempts == 2 && s.nextAttemptMs >= 0; }, SOON));
    EXPECT_EQ(link->Status().nextAttemptMs - clock.SteadyMs(), 2000);
    // A refused CONNECT is not counted as a connection.
    EXPECT_EQ(link->Status().connections, 0u);
}

TEST_F(LinkTest, ABrokerThatNeverAnswersIsGivenUpOnTheHandedClockWithItsBdSeqKeptAndStopDoesNotWaitForIt) {
    // A listener whose accept queue is full: the kernel drops further SYNs,
    // so a connection neither comes up nor fails.
    int port = 0;
    const int listener = LoopbackSocket(true, &port);
    // A backlog of 0 on the listener, which is never accepted from.
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<int> queued;
    // Connections that fill the listener's accept queue, so the link's own SYN gets no answer.
    for (int i = 0; i < 3; ++i) {
        queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        (void)connect(queued.back(), reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    SharedClock clock;
    // Points the link at the listener instead of the broker.
    auto link = Open(clock, nullptr, Settings("mqtt://127.0.0.1:" + std::to_string(port)));
    ASSERT_TRUE(link);
    link->Start();
    ASSERT_TRUE(
        link->WaitFor([](const SparkplugLinkStatus &s) { return s.attempts == 1 && s.nextAttemptMs < 0; }, SOON));
    // The 30-second limit is measured on the handed clock, so advancing it ends the wait at once.
    clock.Advance(30000);
    ASSERT_TRUE(engine_.WaitForLog("did not answer within 30 s; trying again in 1 s", SOON)) << engine_.Logs();
    ASSERT_TRUE(link->WaitFor([](const SparkplugLinkStatus &s) { return s.nextAttemptMs >= 0; }, SOON));
    EXPECT_EQ(link->Status().bdSeq, 0);

    clock.Advance(1000);
    ASSERT_TRUE(
        link->WaitFor([](const SparkplugLinkStatus &s) { return s.attempts == 2 && s.nextAttemptMs < 0; }, SOON));
    // Stop returns without waiting for the hanging attempt, and bdSeq stays 0.
    link->Stop();
    EXPECT_TRUE(link->Status().ended);
    EXPECT_EQ(link->Status().bdSeq, 0);
    // Closed only after the link has stopped, so the queue stays full throughout.
    for (int fd : queued) {
        close(fd);
    }
    close(listener);
}

TEST_F(LinkTest, ATlsHandshakeThatFailsIsToldAndKeepsTheBdSeqForTheConnectionThatWorks) {
    std::string why;
    if (!MakeCertificates(folder_.Path(), &why)) {
        GTEST_SKIP() << why;
    }
    const std::string folder = folder_.Path();
    // The broker's second listener speaks TLS with the certificates made in the test folder.
    StartBroker("allow_anonymous true\n", "allow_anonymous true\ncafile " + folder + "/ca.crt\ncertfile " + folder +
                                              "/server.crt\nkeyfile " + folder + "/server.key\n");
    const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker_->SecondPort());
    SharedClock clock;
    SparkplugLinkSettings other = Settings(url);
    // A certificate the server's certificate does not verify against, so each handshake fails.
    other.login.cafile = folder + "/other.crt";
    auto link = Open(clock, nullptr, other);
    ASSERT_TRUE(link);
    link->Start();
    ASSERT_TRUE(
        link->WaitFor([](const SparkplugLinkStatus &s) { return s.attempts == 1 && s.nextAttemptMs >= 0; }, SOON));
    EXPECT_NE(engine_.Logs().find("not reached: A TLS error occurred (OpenSSL Error"), std::string::npos)
        << engine_.Logs();
    clock.Advance(1000);
    ASSERT_TRUE(
        link->WaitFor([](const SparkplugLinkStatus &s) { return s.attempts == 2 && s.nextAttemptMs >= 0; }, SOON))
        << engine_.Logs();
    EXPECT_NE(engine_.Logs().find("certificate verify failed"), std::string::npos) << engine_.Logs();
    // The first link is destroyed before the second is opened on the same bdSeq file.
    link.reset();

    SparkplugLinkSettings right = Settings(url);
    // The CA that signed the server's certificate.
    right.login.cafile = folder + "/ca.crt";
    link = Open(clock, nullptr, right);
    ASSERT_TRUE(link);
    link->Start();
    const size_t birth = Await("NBIRTH");
    ASSERT_NE(birth, NONE);
    // Only a CONNECT sent to a broker uses a bdSeq, so the failed handshakes left it at 0.
    EXPECT_EQ(BdSeq(Decoded()[birth]), "0") << "no CONNECT went out over the handshakes that failed";
}

} // namespace
} // namespace sparkplugtest
