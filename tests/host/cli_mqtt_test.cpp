// kelomr mqtt against a real mosquitto broker on loopback and finsim as the
// controller, over FINS/UDP and FINS/TCP: typed retained values, changes
// within a round, guarded writes and their answers, a controller and a
// broker that go away and come back, the last will, and a broker that
// wants a password.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

#include "tests/host/cli_fixture.h"
#include "tests/host/holding_broker.h"
#include "tests/host/mqtt_broker.h"

namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;

constexpr milliseconds SOON{3000};       // a few rounds of 200 ms, with room for a slow machine
constexpr milliseconds RECONNECT{12000}; // the connector's first pauses before it tries again: 1 s, 2 s, 4 s
constexpr milliseconds MANY_SETS{60000}; // thousands of set messages on a loaded machine

bool Is(const std::string &payload, const std::string &expected) {
    return payload == expected;
}

std::function<bool(const std::string &)> Equals(const std::string &expected) {
    return [expected](const std::string &payload) { return Is(payload, expected); };
}

std::function<bool(const std::string &)> ValueIs(const json &expected) {
    return [expected](const std::string &payload) {
        json message = json::parse(payload, nullptr, false);
        return message.is_object() && message["value"] == expected;
    };
}

// The resident memory of a process in kB, from /proc; 0 when unknown.
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// Set messages to `count` different tags from DM `first` on, so that each
// one's result comes on a topic of its own.
std::vector<std::pair<std::string, std::string>> SetsToTags(int first, int count) {
    std::vector<std::pair<std::string, std::string>> sets;
    for (int i = 0; i < count; ++i) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "01DM%05d", first + i);
        sets.push_back({std::string("plant/") + tag + "/set", std::to_string(i + 1)});
    }
    return sets;
}

// The results the broker received, by topic, and the number of set results
// lost as the latest status says it ("online; N set results lost").
struct ResultTally {
    std::map<std::string, int> byTopic;
    size_t results = 0;
    size_t lost = 0;
    std::string status;
};

ResultTally TallyResults(const std::vector<MqttMessage> &published) {
    ResultTally tally;
    const std::string tail = "/set/result";
    for (const MqttMessage &message : published) {
        if (message.topic.size() > tail.size() &&
            message.topic.compare(message.topic.size() - tail.size(), tail.size(), tail) == 0) {
            ++tally.byTopic[message.topic];
            ++tally.results;
        } else if (message.topic == "plant/status") {
            tally.status = message.payload;
        }
    }
    if (tally.status.rfind("online; ", 0) == 0) {
        tally.lost = std::stoul(tally.status.substr(8));
    }
    return tally;
}

class MqttTest : public KelomrTest {
  protected:
    void SetUp() override {
        KelomrTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        if (MosquittoProgram().empty()) {
            GTEST_SKIP() << "the mosquitto broker is not installed (scripts/setup-debian installs it)";
        }
        StartBroker("allow_anonymous true\n");
    }
    void TearDown() override {
        connector_.reset();
        broker_.reset();
        KelomrTest::TearDown();
    }

    void StartBroker(const std::string &settings, const std::string &second = "") {
        broker_ = std::make_unique<MosquittoBroker>(folder_, settings, second);
        std::string why;
        ASSERT_TRUE(broker_->Start(&why)) << why;
    }

    // kelomr mqtt with the test's broker (or `url`), prefix plant, 200 ms rounds.
    void StartConnector(std::vector<std::string> arguments, const std::string &url = "") {
        std::vector<std::string> command = {"mqtt",     "--broker",  url.empty() ? broker_->Url() : url,
                                            "--prefix", "plant",     "--interval",
                                            "200",      "--timeout", "10"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        connector_ = std::make_unique<ChildRun>(KelomrCommand(command), RunSettings{});
    }

    std::unique_ptr<MqttWatcher> Watch(const std::string &user = "", const std::string &password = "") {
        return std::make_unique<MqttWatcher>(broker_->Port(), "plant/#", user, password);
    }

    RunOutcome StopConnector() {
        connector_->Signal(SIGTERM);
        return connector_->Finish(std::chrono::seconds(10));
    }

    std::unique_ptr<MosquittoBroker> broker_;
    std::unique_ptr<ChildRun> connector_;
};

class MqttTransportTest : public MqttTest, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override {
        MqttTest::SetUp();
        if (!IsSkipped() && GetParam() == "tcp") {
            RouteTo("tcp", simulator_.TcpPort());
        }
    }
};

TEST_P(MqttTransportTest, ValuesArriveTypedAndRetainedAndChangesWithinARound) {
    Preset(CS_DM, 100, {1234, 0x0020});
    Preset(CS_DM, 104, {0x0000, 0x4020}); // 2.5, low word first
    Preset(CS_DM, 110, {0x4142, 0x4300}); // "ABC" padded with a NUL
    Preset(CS_DM, 130, {1, 2, 3});
    Preset(CS_TIMER_FLAG, 5, {1});
    StartConnector({"01DM00100", "01DM0010105", "01DM00104F", "01DM00110S4", "01DM00130:3", "01TS00005"});
    auto first = Watch();
    ASSERT_TRUE(first->WaitOn("plant/station/01", Equals("ok"), SOON)) << connector_->OutputSoFar();

    // A subscriber that comes later gets every tag from the broker's store.
    auto late = Watch();
    const std::vector<std::pair<std::string, json>> expected = {
        {"01DM00100", 1234},    {"01DM0010105", true},      {"01DM00104F", 2.5},
        {"01DM00110S4", "ABC"}, {"01DM00130:3", {1, 2, 3}}, {"01TS00005", true},
    };
    for (const auto &item : expected) {
        const std::string &tag = item.first;
        const json &value = item.second;
        auto message = late->WaitFor([&](const MqttMessage &m) { return m.topic == "plant/" + tag; }, SOON);
        ASSERT_TRUE(message) << tag;
        EXPECT_TRUE(message->retained) << tag;
        json payload = message->Json();
        EXPECT_EQ(payload["value"], value) << tag << ": " << message->payload;
        EXPECT_EQ(payload["result"], "RC_OK") << tag;
        EXPECT_TRUE(payload["latency_ms"].is_number()) << message->payload;
        std::string time = payload["time"];
        EXPECT_EQ(time.size(), 24u) << time;
        EXPECT_EQ(time.back(), 'Z') << time;
    }
    auto status = late->WaitOn("plant/status", Equals("online"), SOON);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->retained);

    size_t seen = late->Count();
    Preset(CS_DM, 100, {4321});
    EXPECT_TRUE(late->WaitOn("plant/01DM00100", ValueIs(4321), SOON, seen));

    RunOutcome outcome = StopConnector();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE(late->WaitOn("plant/status", Equals("offline"), SOON));
}

struct SetCase {
    const char *tag;
    const char *payload;
    const char *result;
    const char *reasonPart; // "" when the answer has no reason
    uint32_t address;       // DM words to check afterwards
    std::vector<uint16_t> words;
};

TEST_P(MqttTransportTest, WritesReachOnlyWritableTagsAndAreAnswered) {
    Preset(CS_DM, 298, {9, 9, 9, 9});
    // A set message kept by the broker may be old: it is not carried out
    // when it is delivered at (re)connection.
    auto watcher = Watch();
    watcher->Publish("plant/01DM00226/set", "9", true);
    // Kept by the broker before the connector subscribes; one that came
    // later would reach it as a live message, and be written.
    ASSERT_TRUE(watcher->WaitOn("plant/01DM00226/set", Equals("9"), SOON));
    StartConnector({"--writable", "01DM002*", "--writable", "01dm0021?", "01DM00200", "01DM00300"});
    ASSERT_TRUE(watcher->WaitOn("plant/station/01", Equals("ok"), SOON)) << connector_->OutputSoFar();
    auto stored = watcher->WaitOn(
        "plant/01DM00226/set/result", [](const std::string &) { return true; }, SOON);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Json()["result"], "refused") << stored->payload;
    EXPECT_EQ(Memory(CS_DM, 226, 1), std::vector<uint16_t>{0});
    watcher->Publish("plant/01DM00226/set", "", true); // clears the broker's store

    const std::vector<SetCase> cases = {
        {"01DM00200", "1234", "RC_OK", "", 200, {1234}},
        {"01DM00201", "0x10", "RC_OK", "", 201, {0x10}}, // not polled, still writable
        {"01DM00202", "-2", "RC_OK", "", 202, {0xFFFE}},
        {"01DM00204:2", "[5, 6]", "RC_OK", "", 204, {5, 6}},
        {"01DM00206:2", "7 8", "RC_OK", "", 206, {7, 8}},
        {"01DM0021003", "true", "RC_OK", "", 210, {0x0008}}, // a lower-case pattern, a JSON boolean
        {"01DM00212F", "1.5", "RC_OK", "", 212, {0x0000, 0x3FC0}},
        {"01DM00300", "5", "not writable", "matches no --writable", 300, {9}},
        {"01DM00298:4", "1 2 3 4", "not writable", "01DM00300", 298, {9, 9, 9, 9}},
        {"01DM00220", "abc", "bad value", "not a whole number", 220, {0}},
        {"01DM00220", "70000", "bad value", "a word holds", 220, {0}},
        {"01DM00222:2", "1", "bad value", "takes 2 values", 222, {0, 0}},
        {"01DM00224", "", "bad value", "empty", 224, {0}},
        {"01DM00224", "{\"value\": 1}", "bad value", "a JSON value here", 224, {0}},
        {"01XX00226", "9", "not writable", "matches no", 0, {}},
        {"01DM002", "9", "RC_ITEM_ERROR", "", 0, {}},
        {"", "9", "refused", "names no tag", 0, {}}, // plant//set
    };
    for (const SetCase &c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " <- '" + c.payload + "'");
        size_t seen = watcher->Count();
        watcher->Publish(std::string("plant/") + c.tag + "/set", c.payload);
        auto answer = watcher->WaitFor(
            [&](const MqttMessage &m) { return m.topic == std::string("plant/") + c.tag + "/set/result"; }, SOON, seen);
        ASSERT_TRUE(answer) << connector_->OutputSoFar();
        EXPECT_FALSE(answer->retained);
        json payload = answer->Json();
        EXPECT_EQ(payload["result"], c.result) << answer->payload;
        if (*c.reasonPart != '\0') {
            EXPECT_NE(payload.value("reason", "").find(c.reasonPart), std::string::npos) << answer->payload;
        }
        if (!c.words.empty()) {
            EXPECT_EQ(Memory(CS_DM, c.address, c.words.size()), c.words);
        }
    }

    // Writes to one tag are carried out in the order they arrive.
    size_t seen = watcher->Count();
    for (const char *value : {"11", "12", "13"}) {
        watcher->Publish("plant/01DM00200/set", value);
    }
    EXPECT_TRUE(watcher->WaitOn("plant/01DM00200", ValueIs(13), SOON, seen));
    EXPECT_EQ(Memory(CS_DM, 200, 1), std::vector<uint16_t>{13});
}

struct GuardCase {
    const char *tag;
    const char *payload;
    uint8_t area;   // where the write would land
    uint32_t first; // its first word (timer number for timers)
    size_t words;   // and how many words it changes
    bool allowed;
};

// Every kind of tag at both ends of each pattern's range, and just past
// them: a write goes through only when every word it changes is allowed,
// and a refused one leaves every word as it was at the controller.
TEST_F(MqttTest, TheGuardRefusesEveryWriteThatTouchesAWordOutsideItsPatterns) {
    // DM 200-299; DM 321-324, so that floats straddle both of its ends
    // (the star lets a tag's text such as 01DM00324F match, not its last
    // word); one bit by its own text; HR 10-19; timers 5-9 (flags); timer
    // 5's value.
    StartConnector({"--writable", "01DM002*", "--writable", "01dm0032[1-4]*", "--writable", "01DM0031003", "--writable",
                    "01HR0001?", "--writable", "01TS0000[5-9]", "--writable", "01TV00005", "01DM00100"});
    auto watcher = Watch();
    ASSERT_TRUE(watcher->WaitOn("plant/station/01", Equals("ok"), SOON)) << connector_->OutputSoFar();
    const std::vector<GuardCase> cases = {
        // words
        {"01DM00200", "11", CS_DM, 200, 1, true},
        {"01DM00299", "12", CS_DM, 299, 1, true},
        {"01DM00199", "13", CS_DM, 199, 1, false},
        {"01dm00300", "14", CS_DM, 300, 1, false},
        {"01HR00010", "7", CS_HR, 10, 1, true},
        {"01HR00019", "8", CS_HR, 19, 1, true},
        {"01HR00009", "9", CS_HR, 9, 1, false},
        {"01HR00020", "9", CS_HR, 20, 1, false},
        // bits: by their word's text, or by their own
        {"01DM0029915", "1", CS_DM, 299, 1, true},
        {"01HR0001905", "1", CS_HR, 19, 1, true},
        {"01DM0030000", "1", CS_DM, 300, 1, false},
        {"01DM0019915", "1", CS_DM, 199, 1, false},
        {"01DM0031003", "1", CS_DM, 310, 1, true},
        {"01DM0031004", "1", CS_DM, 310, 1, false},
        // floats and BCD numbers: both words
        {"01DM00200F", "1.5", CS_DM, 200, 2, true},
        {"01DM00298F", "2.5", CS_DM, 298, 2, true},
        {"01DM00198F", "3.5", CS_DM, 198, 2, false},
        {"01DM00300F", "4.5", CS_DM, 300, 2, false},
        {"01DM00320F", "5.5", CS_DM, 320, 2, false},
        {"01DM00322F", "6.5", CS_DM, 322, 2, true},
        {"01DM00324F", "7.5", CS_DM, 324, 2, false},
        {"01DM00202B", "12345678", CS_DM, 202, 2, true},
        {"01DM00298B", "87654321", CS_DM, 298, 2, true},
        {"01DM00198B", "1", CS_DM, 198, 2, false},
        {"01DM00320B", "1", CS_DM, 320, 2, false},
        {"01DM00324B", "1", CS_DM, 324, 2, false},
        // texts: two characters a word
        {"01DM00298S4", "AB", CS_DM, 298, 2, true},
        {"01DM00200S80", "HELLO", CS_DM, 200, 40, true},
        {"01DM00298S6", "ABCDEF", CS_DM, 298, 3, false},
        {"01DM00298S80", "HELLO", CS_DM, 298, 40, false},
        {"01DM00199S4", "CD", CS_DM, 199, 2, false},
        {"01DM00322S4", "EF", CS_DM, 322, 2, true},
        {"01DM00320S4", "EF", CS_DM, 320, 2, false},
        {"01DM00324S4", "EF", CS_DM, 324, 2, false},
        // blocks: every word of every item
        {"01DM00296:4", "1 2 3 4", CS_DM, 296, 4, true},
        {"01DM00297:4", "5 6 7 8", CS_DM, 297, 4, false},
        {"01DM00199:2", "1 2", CS_DM, 199, 2, false},
        {"01DM00296F:2", "8.5 9.5", CS_DM, 296, 4, true},
        {"01DM00298F:2", "1 2", CS_DM, 298, 4, false},
        {"01DM00198F:2", "1 2", CS_DM, 198, 4, false},
        {"01DM00296B:2", "11 22", CS_DM, 296, 4, true},
        {"01DM00298B:2", "1 2", CS_DM, 298, 4, false},
        {"01HR00018:2", "5 6", CS_HR, 18, 2, true},
        {"01HR00019:2", "5 6", CS_HR, 19, 2, false},
        // timers and counters: status flags and values, one each
        {"01TS00005", "1", CS_TIMER_FLAG, 5, 1, true},
        {"01TS00009", "1", CS_TIMER_FLAG, 9, 1, true},
        {"01TS00004", "1", CS_TIMER_FLAG, 4, 1, false},
        {"01TS00010", "1", CS_TIMER_FLAG, 10, 1, false},
        {"01TS00005:5", "0 1 1 1 0", CS_TIMER_FLAG, 5, 5, true},
        {"01TS00006:5", "1 1 1 1 1", CS_TIMER_FLAG, 6, 5, false},
        {"01TS00004:2", "1 1", CS_TIMER_FLAG, 4, 2, false},
        {"01TV00005", "100", CS_TIMER_VALUE, 5, 1, true},
        {"01TV00004", "100", CS_TIMER_VALUE, 4, 1, false},
        {"01TV00005:2", "1 2", CS_TIMER_VALUE, 5, 2, false},
    };
    for (const GuardCase &c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " <- '" + c.payload + "'");
        std::vector<uint16_t> before = Memory(c.area, c.first, c.words);
        size_t seen = watcher->Count();
        watcher->Publish(std::string("plant/") + c.tag + "/set", c.payload);
        auto answer = watcher->WaitFor(
            [&](const MqttMessage &m) { return m.topic == std::string("plant/") + c.tag + "/set/result"; }, SOON, seen);
        ASSERT_TRUE(answer) << connector_->OutputSoFar();
        std::vector<uint16_t> after = Memory(c.area, c.first, c.words);
        if (c.allowed) {
            EXPECT_EQ(answer->Json()["result"], "RC_OK") << answer->payload;
            EXPECT_NE(after, before) << "the write did not arrive";
        } else {
            EXPECT_EQ(answer->Json()["result"], "not writable") << answer->payload;
            EXPECT_EQ(after, before) << "a refused write changed the controller's memory";
        }
    }
}

TEST_P(MqttTransportTest, AStoppedControllerTurnsItsStationDownAndBackToOk) {
    StartConnector({"01DM00100", "01DM00101"});
    auto watcher = Watch();
    ASSERT_TRUE(watcher->WaitOn("plant/station/01", Equals("ok"), SOON)) << connector_->OutputSoFar();
    uint16_t udp = simulator_.UdpPort();
    uint16_t tcp = simulator_.TcpPort();

    size_t seen = watcher->Count();
    simulator_.Stop();
    auto down = watcher->WaitOn(
        "plant/station/01", [](const std::string &p) { return p.rfind("down: ", 0) == 0; }, SOON, seen);
    ASSERT_TRUE(down) << connector_->OutputSoFar();
    EXPECT_NE(down->payload.find("RC_LINK_ERROR"), std::string::npos) << down->payload;
    auto failed = watcher->WaitOn(
        "plant/01DM00100", [](const std::string &p) { return json::parse(p)["result"] == "RC_LINK_ERROR"; }, SOON,
        seen);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->Json()["value"].is_null());
    EXPECT_FALSE(failed->Json().value("reason", "").empty()) << failed->payload;

    seen = watcher->Count();
    ASSERT_TRUE(simulator_.Start("127.0.0.1", udp, tcp)) << simulator_.LastError();
    EXPECT_TRUE(watcher->WaitOn("plant/station/01", Equals("ok"), SOON, seen)) << connector_->OutputSoFar();
}

INSTANTIATE_TEST_SUITE_P(Transports, MqttTransportTest, ::testing::Values("udp", "tcp"),
                         [](const auto &transport) { return transport.param; });

TEST_F(MqttTest, AFloodOfWritesIsBoundedAndEveryOneAnswered) {
    StartConnector({"--writable", "01DM002*", "01DM00200"});
    auto watcher = Watch();
    ASSERT_TRUE(watcher->WaitOn("plant/station/01", Equals("ok"), SOON)) << connector_->OutputSoFar();
    // A slow controller: the writes pile up faster than they are carried out.
    finsim::Faults slow;
    slow.delayMs = 20;
    simulator_.SetFaults(slow);
    constexpr int FLOOD = 200;
    size_t seen = watcher->Count();
    for (int i = 1; i <= FLOOD; ++i) {
        watcher->Publish("plant/01DM00201/set", std::to_string(i));
    }
    int answers = 0;
    int written = 0;
    int refused = 0;
    auto last = watcher->WaitFor(
        [&](const MqttMessage &m) {
            if (m.topic != "plant/01DM00201/set/result") {
                return false;
            }
            json answer = m.Json();
            ++answers;
            written += answer["result"] == "RC_OK" ? 1 : 0;
            refused += answer["result"] == "refused" &&
                               answer.value("reason", "").find("writes are waiting") != std::string::npos
                           ? 1
                           : 0;
            return answers == FLOOD;
        },
        std::chrono::seconds(20), seen);
    ASSERT_TRUE(last) << answers << " of " << FLOOD << " answered";
    EXPECT_GT(written, 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(written + refused, FLOOD);
    RunOutcome outcome = StopConnector();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
}

// A broker that holds back its acknowledgements keeps the connector's
// window of unacknowledged messages full. Every set message still gets
// exactly one result, held until the broker takes it; a write answered
// RC_OK was carried out, and one refused was not.
TEST_F(MqttTest, EverySetIsAnsweredOnceWhileTheWindowIsFull) {
    HoldingBroker holding;
    StartConnector({"-q", "--writable", "01DM002*", "01DM00100"}, holding.Url());
    ASSERT_TRUE(holding.WaitUntil([](const HoldingBroker::Seen &seen) { return seen.subscribed; }, SOON))
        << connector_->OutputSoFar();
    constexpr size_t WRITABLE = 100; // DM 200-299, then 2,900 tags outside the pattern
    constexpr size_t SETS = 3000;
    std::vector<std::pair<std::string, std::string>> sets = SetsToTags(200, WRITABLE);
    std::vector<std::pair<std::string, std::string>> others = SetsToTags(1000, SETS - WRITABLE);
    sets.insert(sets.end(), others.begin(), others.end());
    ASSERT_TRUE(holding.Deliver(sets));
    ASSERT_TRUE(holding.WaitUntil([&](const HoldingBroker::Seen &seen) { return seen.clientAcks == SETS; }, MANY_SETS))
        << "the connector took in " << holding.Snapshot().clientAcks << " of " << SETS;
    // The window is full: a few hundred messages wait for the broker, the
    // other results wait in the connector.
    EXPECT_TRUE(holding.WaitUntil([](const HoldingBroker::Seen &seen) { return seen.held >= 256; }, SOON))
        << holding.Snapshot().held << " messages held";
    EXPECT_LT(TallyResults(holding.Snapshot().published).results, SETS / 2);

    holding.Acknowledge(true);
    ASSERT_TRUE(holding.WaitUntil(
        [&](const HoldingBroker::Seen &seen) { return TallyResults(seen.published).results >= SETS; }, MANY_SETS))
        << TallyResults(holding.Snapshot().published).results << " results for " << SETS << " set messages";
    ResultTally tally = TallyResults(holding.Snapshot().published);
    EXPECT_EQ(tally.byTopic.size(), SETS) << "one result for each set message";
    EXPECT_EQ(tally.results, SETS);
    EXPECT_EQ(tally.status, "online") << "nothing lost";
    int written = 0;
    for (const MqttMessage &message : holding.Snapshot().published) {
        int word = 0;
        bool result = message.topic.find("/set/result") != std::string::npos;
        if (!result || std::sscanf(message.topic.c_str(), "plant/01DM%5d/set/result", &word) != 1 || word >= 300) {
            continue;
        }
        std::string outcome = message.Json()["result"];
        SCOPED_TRACE(message.topic + ": " + message.payload);
        // A transfer that timed out on a loaded machine may still have
        // written: only RC_OK and a refusal say for certain.
        if (outcome == "RC_OK" || outcome == "refused") {
            uint16_t expected = outcome == "RC_OK" ? static_cast<uint16_t>(word - 200 + 1) : 0;
            EXPECT_EQ(Memory(CS_DM, static_cast<uint32_t>(word), 1), std::vector<uint16_t>{expected});
        }
        written += outcome == "RC_OK" ? 1 : 0;
    }
    EXPECT_GT(written, 0);
    RunOutcome outcome = StopConnector();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
}

// 40,000 set messages to a broker that never acknowledges: the connector's
// memory stays flat, the results that find no room are counted on the
// status topic and in the log, and once the broker takes messages again
// every set message is accounted for, answered or counted as lost.
TEST_F(MqttTest, ABrokerThatNeverAcknowledgesCostsNoMemoryAndEveryLostResultIsCounted) {
    HoldingBroker holding;
    // Without --writable every set is refused at once: the results come as
    // fast as the messages.
    StartConnector({"-q", "01DM00100"}, holding.Url());
    ASSERT_TRUE(holding.WaitUntil([](const HoldingBroker::Seen &seen) { return seen.subscribed; }, SOON))
        << connector_->OutputSoFar();
    constexpr size_t BATCH = 10000;
    constexpr size_t BATCHES = 4;
    long firstKb = 0;
    for (size_t batch = 0; batch < BATCHES; ++batch) {
        ASSERT_TRUE(holding.Deliver(SetsToTags(static_cast<int>(10000 + batch * BATCH), BATCH)));
        ASSERT_TRUE(holding.WaitUntil(
            [&](const HoldingBroker::Seen &seen) { return seen.clientAcks == (batch + 1) * BATCH; }, MANY_SETS))
            << "the connector took in " << holding.Snapshot().clientAcks;
        // The first batch fills what the connector may keep; the rest may
        // cost nothing.
        if (batch == 0) {
            firstKb = ResidentKb(connector_->Pid());
        }
    }
    long lastKb = ResidentKb(connector_->Pid());
    std::printf("resident memory of kelomr: %ld kB after %zu set messages, %ld kB after %zu\n", firstKb, BATCH, lastKb,
                BATCH * BATCHES);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory in quarantine: no figure to judge.
    EXPECT_GT(firstKb, 0);
    EXPECT_LT(lastKb - firstKb, 2048) << "memory grew with the set messages";
#endif
    HoldingBroker::Seen held = holding.Snapshot();
    EXPECT_GE(held.held, 256u) << "the window is full";
    EXPECT_LE(held.held, 258u) << "no more than the window went to the broker";

    holding.Acknowledge(true);
    constexpr size_t SETS = BATCH * BATCHES;
    ASSERT_TRUE(holding.WaitUntil(
        [&](const HoldingBroker::Seen &seen) {
            ResultTally tally = TallyResults(seen.published);
            return tally.results + tally.lost >= SETS;
        },
        MANY_SETS))
        << TallyResults(holding.Snapshot().published).status;
    ResultTally tally = TallyResults(holding.Snapshot().published);
    EXPECT_GT(tally.lost, 0u) << "results were lost: the fault this test is about did happen";
    EXPECT_EQ(tally.results + tally.lost, SETS);
    EXPECT_EQ(tally.byTopic.size(), tally.results) << "no set message answered twice";
    RunOutcome outcome = StopConnector();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_NE(outcome.err.find("set results were lost so far"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(std::to_string(tally.lost) + " set results were lost in all"), std::string::npos)
        << outcome.err;
}

// The connector keeps counting what the broker had not acknowledged across
// a reconnect, since the client library sends those messages again: their
// acknowledgements come on the new connection, the window does not stick,
// and every result arrives once the broker takes them.
TEST_F(MqttTest, TheWindowHoldsAcrossAReconnect) {
    HoldingBroker holding;
    StartConnector({"-q", "01DM00100"}, holding.Url());
    ASSERT_TRUE(holding.WaitUntil([](const HoldingBroker::Seen &seen) { return seen.subscribed; }, SOON));
    constexpr size_t SETS = 600;
    ASSERT_TRUE(holding.Deliver(SetsToTags(1000, SETS)));
    // Every set taken in before the connection breaks: this server does not
    // deliver again what the client had not acknowledged.
    ASSERT_TRUE(holding.WaitUntil(
        [](const HoldingBroker::Seen &seen) { return seen.clientAcks == SETS && seen.held >= 256; }, MANY_SETS));
    holding.Drop();
    ASSERT_TRUE(holding.WaitUntil(
        [](const HoldingBroker::Seen &seen) { return seen.connections == 2 && seen.held >= 256; }, RECONNECT))
        << "sent again after the reconnect: " << holding.Snapshot().held;
    EXPECT_FALSE(holding.WaitUntil([](const HoldingBroker::Seen &seen) { return seen.held > 258; }, milliseconds(2000)))
        << holding.Snapshot().held << " messages held";

    holding.Acknowledge(true);
    ASSERT_TRUE(holding.WaitUntil(
        [&](const HoldingBroker::Seen &seen) { return TallyResults(seen.published).byTopic.size() >= SETS; },
        MANY_SETS))
        << TallyResults(holding.Snapshot().published).byTopic.size() << " of " << SETS << " answered";
    EXPECT_EQ(TallyResults(holding.Snapshot().published).lost, 0u);
    EXPECT_EQ(StopConnector().exitCode, 0);
}

// kelomr mqtt --count that never reached its broker published nothing, and
// says so with exit code 69; one that did publishes its values before it
// ends.
TEST_F(MqttTest, ACountedRunThatNeverReachedItsBrokerFails) {
    struct Case {
        std::string what;
        std::string url;
        int exitCode;
    };
    const Case cases[] = {
        {"nothing listening", "mqtt://127.0.0.1:" + std::to_string(ClosedPort(true)), 69},
        {"TLS to a plain port", "mqtts://127.0.0.1:" + std::to_string(broker_->Port()), 69},
        {"a broker", broker_->Url(), 0},
    };
    auto watcher = Watch();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t seen = watcher->Count();
        RunOutcome run =
            Kelomr({"mqtt", "--broker", c.url, "--prefix", "plant", "--count", "1", "--timeout", "10", "01DM00100"});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        bool published =
            watcher->WaitOn("plant/01DM00100", ValueIs(0), milliseconds(c.exitCode == 0 ? 3000 : 0), seen).has_value();
        EXPECT_EQ(published, c.exitCode == 0);
        if (c.exitCode != 0) {
            EXPECT_NE(run.err.find("was never reached"), std::string::npos) << run.err;
        }
    }
}

TEST_F(MqttTest, ABrokerRestartIsSurvivedAndEveryValueRepublished) {
    Preset(CS_DM, 100, {1});
    StartConnector({"01DM00100", "01DM00101"});
    {
        auto watcher = Watch();
        ASSERT_TRUE(watcher->WaitOn("plant/01DM00100", ValueIs(1), SOON)) << connector_->OutputSoFar();
    }
    // The broker keeps nothing across the restart (persistence off): what a
    // subscriber finds afterwards was published again after the reconnect.
    broker_->Stop();
    Preset(CS_DM, 100, {2});
    Preset(CS_DM, 101, {7});
    std::string why;
    ASSERT_TRUE(broker_->Start(&why)) << why;
    auto watcher = Watch();
    EXPECT_TRUE(watcher->WaitOn("plant/status", Equals("online"), RECONNECT)) << connector_->OutputSoFar();
    EXPECT_TRUE(watcher->WaitOn("plant/01DM00100", ValueIs(2), SOON));
    EXPECT_TRUE(watcher->WaitOn("plant/01DM00101", ValueIs(7), SOON));
    EXPECT_TRUE(watcher->WaitOn("plant/station/01", Equals("ok"), SOON));
    RunOutcome outcome = StopConnector();
    EXPECT_NE(outcome.err.find("lost broker"), std::string::npos) << outcome.err;
}

TEST_F(MqttTest, AKilledConnectorLeavesOfflineThroughItsLastWill) {
    StartConnector({"01DM00100"});
    auto watcher = Watch();
    ASSERT_TRUE(watcher->WaitOn("plant/status", Equals("online"), SOON)) << connector_->OutputSoFar();
    size_t seen = watcher->Count();
    connector_->Signal(SIGKILL);
    auto will = watcher->WaitOn("plant/status", Equals("offline"), SOON, seen);
    ASSERT_TRUE(will);
    auto late = Watch();
    auto kept = late->WaitOn(
        "plant/status", [](const std::string &) { return true; }, SOON);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->payload, "offline");
}

TEST_F(MqttTest, ABrokerThatWantsAPasswordIsReachedWithThePasswordFile) {
    std::string passwd = folder_ + "/broker.passwd";
    RunOutcome made = RunToEnd({MosquittoProgram("mosquitto_passwd"), "-b", "-c", passwd, "plc", "s3cret word"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    broker_.reset();
    StartBroker("allow_anonymous false\npassword_file " + passwd + "\n");
    WriteFile(folder_ + "/wrong", "guess\n");
    WriteFile(folder_ + "/right", "s3cret word\n");
    chmod((folder_ + "/right").c_str(), 0600);

    StartConnector({"--username", "plc", "--password-file", folder_ + "/wrong", "01DM00100"});
    EXPECT_TRUE(connector_->WaitForErrorOutput("refused the connection", SOON));
    StopConnector();

    StartConnector({"--username", "plc", "--password-file", folder_ + "/right", "01DM00100"});
    auto watcher = Watch("plc", "s3cret word");
    EXPECT_TRUE(watcher->WaitOn("plant/status", Equals("online"), SOON)) << connector_->OutputSoFar();
    EXPECT_TRUE(watcher->WaitFor([](const MqttMessage &m) { return m.topic == "plant/01DM00100"; }, SOON));
    RunOutcome outcome = StopConnector();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err.find("s3cret"), std::string::npos);
}

TEST_F(MqttTest, AnMqttsBrokerIsReachedWithItsCaFileAndNotWithAnother) {
    std::string why;
    ASSERT_TRUE(MakeCertificates(folder_, &why)) << why;
    broker_.reset();
    // The watcher listens on a plain listener of the same broker.
    StartBroker("allow_anonymous true\n", "allow_anonymous true\ncafile " + folder_ + "/ca.crt\ncertfile " + folder_ +
                                              "/server.crt\nkeyfile " + folder_ + "/server.key\n");
    std::string url = "mqtts://127.0.0.1:" + std::to_string(broker_->SecondPort());
    auto watcher = Watch();

    StartConnector({"--cafile", folder_ + "/other.crt", "01DM00100"}, url);
    EXPECT_TRUE(connector_->WaitForErrorOutput("not reached", SOON));
    StopConnector();
    EXPECT_FALSE(watcher->WaitOn("plant/status", Equals("online"), milliseconds(0)));

    StartConnector({"--cafile", folder_ + "/ca.crt", "01DM00100"}, url);
    EXPECT_TRUE(watcher->WaitOn("plant/status", Equals("online"), SOON)) << connector_->OutputSoFar();
    EXPECT_TRUE(watcher->WaitFor([](const MqttMessage &m) { return m.topic == "plant/01DM00100"; }, SOON));
    EXPECT_EQ(StopConnector().exitCode, 0);
}

} // namespace
