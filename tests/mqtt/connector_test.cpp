// The connector on the engine in-process, against a simulator and a station
// that never answers, with a broker link of the test's own: a write to a
// healthy station is answered while a silent station's writes wait for its
// time-outs, those beyond a station's room are refused at once, and every
// set message gets one result; at the end the broker is waited for no
// longer than the connector's wait, and lost results are told without
// flooding the log.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "host/engine/typed_tag.h"
#include "host/mqtt/mqtt_connector.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/fake_clock.h"
#include "tests/mqtt/fake_link.h"

namespace {

using namespace std::chrono_literals;
using enginetest::AREA_DM;
using kelomr::Event;
using nlohmann::json;

// Fixture over the engine tests that adds connector settings allowing every write and a count of
// matching log texts.
class ConnectorTest : public enginetest::EngineTest {
  protected:
    // The pattern "*" makes every tag writable, so a refusal in these tests comes only from a
    // station's room or from stopping.
    static kelomr::ConnectorSettings Writable() {
        kelomr::ConnectorSettings settings;
        settings.topics = kelomr::Topics("plant");
        settings.writable = {"*"};
        return settings;
    }

    // The log's texts that hold `part`.
    size_t Told(const std::string &part) const {
        std::vector<enginetest::RecordingLog::Text> texts = log_.Texts();
        return static_cast<size_t>(std::count_if(
            texts.begin(), texts.end(), [&](const auto &text) { return text.text.find(part) != std::string::npos; }));
    }
};

// link.answers carries the tag as its topic. Results come back parsed and in the order they were
// answered, so an empty vector means none yet.
std::vector<json> AnswersFor(const mqtttest::FakeLink &link, const std::string &tag) {
    std::vector<json> answers;
    for (const mqtttest::Sent &answer : link.answers) {
        if (answer.topic == tag) {
            answers.push_back(json::parse(answer.payload));
        }
    }
    return answers;
}

TEST_F(ConnectorTest, ASlowStationsWritesHoldNeitherAnotherStationsWriteNorMoreThanTheirRoom) {
    MakePlant(1, {2});
    std::unique_ptr<kelomr::Engine> engine =
        Started(Settings(50), {Wanted("01DM00100", 20ms), Wanted("02DM00100", 20ms)}); // 3 s a silent transfer
    ASSERT_TRUE(engine);
    // Station 02 is the one that never answers. The test waits until it has a transfer in hand, so
    // the writes queued next must wait behind its time-out.
    ASSERT_GE(silent_.Received(30s), 1) << "station 02's transfer is in hand";

    mqtttest::FakeLink link;
    kelomr::MqttConnector connector(*engine, link, Writable(), log_);
    constexpr size_t BEYOND = 6;
    // WRITES_PER_STATION writes fill station 02's room and the 6 beyond it must be refused at
    // once; the refused count is checked against BEYOND further on.
    const size_t slow = kelomr::SetDesk::WRITES_PER_STATION + BEYOND;
    for (size_t i = 0; i < slow; ++i) {
        link.sets.push_back({"02DM00110", std::to_string(i), false});
    }
    // Station 01's write goes in last, behind all of station 02's, so an early answer shows it was
    // not held up by them.
    link.sets.push_back({"01DM00110", "777", false});

    std::optional<size_t> slowDoneWhenHealthyAnswered;
    // At the first event after station 01 is answered, station 02's results that are not refusals
    // are counted and the engine is stopped, which ends Run.
    connector.Run([&](const Event &) {
        if (!slowDoneWhenHealthyAnswered && !AnswersFor(link, "01DM00110").empty()) {
            size_t done = 0;
            for (const json &answer : AnswersFor(link, "02DM00110")) {
                done += answer["result"] != "refused" ? 1 : 0;
            }
            slowDoneWhenHealthyAnswered = done;
            engine->Stop();
        }
    });
    ASSERT_TRUE(slowDoneWhenHealthyAnswered) << "the engine ended before the healthy station's write was answered";
    // Zero means none of station 02's accepted writes had finished, so they were still waiting for
    // their time-outs when station 01 was answered.
    EXPECT_EQ(*slowDoneWhenHealthyAnswered, 0u) << "station 01's write waited for station 02's";

    std::vector<json> healthy = AnswersFor(link, "01DM00110");
    ASSERT_EQ(healthy.size(), 1u);
    EXPECT_EQ(healthy[0]["result"], "RC_OK") << healthy[0].dump();
    uint16_t word = 0;
    // The value is read back from the simulated station to show 777 really reached DM 110.
    ASSERT_TRUE(Station(1).ReadWords(0, 1, AREA_DM, 110, &word, 1));
    EXPECT_EQ(word, 777);

    std::vector<json> slowAnswers = AnswersFor(link, "02DM00110");
    // Every set message for station 02 has exactly one result: refused when beyond the room,
    // otherwise the link error of the silent station.
    ASSERT_EQ(slowAnswers.size(), slow) << "one result for each set message";
    size_t refused = 0;
    for (const json &answer : slowAnswers) {
        if (answer["result"] == "refused") {
            ++refused;
            EXPECT_NE(answer["reason"].get<std::string>().find("writes are waiting already for station 02"),
                      std::string::npos)
                << answer.dump();
        } else {
            EXPECT_EQ(answer["result"], "RC_LINK_ERROR") << answer.dump();
        }
    }
    EXPECT_EQ(refused, BEYOND);
    // Once Run has returned, no write of either station is still held.
    EXPECT_EQ(connector.WritesWaiting(), 0u);

    // A request that comes once the engine has ended is refused, and
    // answered all the same.
    link.sets.push_back({"01DM00111", "1", false});
    // Finish answers the set that came after the engine ended, stops taking sets and closes the
    // link with "offline".
    connector.Finish();
    EXPECT_TRUE(link.stopped);
    std::vector<json> late = AnswersFor(link, "01DM00111");
    ASSERT_EQ(late.size(), 1u);
    EXPECT_NE(late[0]["reason"].get<std::string>().find("stopping"), std::string::npos) << late[0].dump();
    EXPECT_EQ(link.closedWith, "offline");
}

TEST_F(ConnectorTest, TheEndWaitsForAnAbsentBrokerOnlyItsWaitAndLossesAreToldWithoutFlooding) {
    MakePlant(1);
    std::unique_ptr<kelomr::Engine> engine = Open(Settings());
    ASSERT_TRUE(engine);
    engine->SetTags({Wanted("01DM00100", 1s)});
    enginetest::FakeClock clock;
    // On this link WaitForChange advances the fake clock instead of sleeping, so Finish's wait can
    // be measured on the clock without taking real time.
    mqtttest::FakeLink link(&clock);
    kelomr::MqttConnector connector(*engine, link, Writable(), log_, clock);
    connector.Begin();
    // With the broker away, Publish returns false and Settled stays false, so nothing queued can
    // leave and Finish must give up on its own wait.
    link.accepting = false;
    Event reading;
    reading.reading.values.resize(1);
    // A reading with one value is enough to give the publisher a message for the absent broker.
    connector.Take(reading);
    ASSERT_FALSE(connector.Publisher().Idle()) << "a message waits for the broker";

    const std::string soFar = "lost so far";
    // Trace: the first loss, at 1 s, is told at once. The losses at 6 s and 10 s are held back and
    // told together at 11 s, ten seconds after the first text. At 31 s there is nothing new, so no
    // text. The fourth loss, at 32 s, is told at once.
    struct Step {
        kelomr::Duration after;
        size_t lost;
        size_t told; // texts about losses so far
    } steps[] = {
        {0s, 0, 0}, {1s, 1, 1}, {5s, 2, 1}, {4s, 3, 1}, {1s, 3, 2}, {20s, 3, 2}, {1s, 4, 3},
    };
    for (const Step &step : steps) {
        clock.Advance(step.after);
        // LostResults returns `lost`, so each step sets the count the connector reads during
        // Service.
        link.lost = step.lost;
        connector.Service();
        EXPECT_EQ(Told(soFar), step.told) << step.lost << " lost";
    }
    // The text told at 11 s carries the total at that time, 3, and not one text per loss.
    EXPECT_EQ(Told("3 set results were lost so far"), 1u);

    kelomr::SteadyTime start = clock.Now();
    connector.Finish();
    // Time passes on the fake clock only through WaitForChange, so the difference is the total of
    // Finish's waits.
    EXPECT_GE(clock.Now() - start, kelomr::MqttConnector::FINAL_WAIT);
    EXPECT_LT(clock.Now() - start, kelomr::MqttConnector::FINAL_WAIT + 1s) << "no longer than its wait";
    EXPECT_EQ(link.closedWith, "offline");
    // At the end the total is told once more, in a text of its own.
    EXPECT_EQ(Told("4 set results were lost in all"), 1u);
}

// The rows of a tag file: a scaled int16 and a float32 that the file lets
// be written, and a uint32 that it does not.
const char *const ROWS = "name,address,type,scale,unit,writable\n"
                         "line1/oven/temperature,01DM00100,int16,0.1,degC,yes\n"
                         "line1/oven/setpoint,01DM00102,float32,,degC,yes\n"
                         "line1/press/count,01DM00104,uint32,,,no\n";

// One set message and the expected result; the reason is matched as a substring of the answer's
// reason.
struct RowSet {
    const char *tag;
    const char *payload;
    const char *result;
    const char *reason; // a part of it; empty: no reason
};

class RowConnectorTest : public ConnectorTest {
  protected:
    // The base SetUp can skip the test, and then nothing here is set up.
    void SetUp() override {
        ConnectorTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        MakePlant(1);
        // Multi-word values are stored low word first: DM102/103 hold float32 0x40500000 (3.25),
        // and DM104/105 hold uint32 7. DM100 holds 215, which the row's scale 0.1 makes 21.5.
        const uint16_t preset[] = {215, 0, 0x0000, 0x4050, 7, 0}; // 21.5 degC, 3.25 degC, 7
        ASSERT_TRUE(Station(1).WriteWords(0, 1, AREA_DM, 100, preset, std::size(preset)));
        engine_ = Open(Settings());
        ASSERT_TRUE(engine_);
        kelomr::TagList list = engine_->ResolveTagFile(kelomr::ParseTagFile("tags.csv", ROWS));
        // findings.front() is only evaluated when the assertion fails, so the list is not empty
        // then.
        ASSERT_TRUE(list.findings.empty()) << kelomr::FindingText(list.findings.front());
        std::vector<kelomr::WantedTag> wantedTags;
        for (const kelomr::ResolvedTag &row : list.tags) {
            // Every row of the file is read every 50 ms, so readings of the temperature row can be
            // published while sets are answered.
            wantedTags.push_back(kelomr::WantedRow(row, 50ms));
        }
        engine_->SetTags(wantedTags);
        kelomr::EngineError error;
        ASSERT_TRUE(engine_->Start(&error)) << error.text;
    }

    // Each set handed to a connector with these patterns, one result each.
    void Answer(const std::vector<std::string> &writable, const std::vector<RowSet> &sets) {
        // Topics("plant", 3) accepts set topics for row names up to three levels deep, such as
        // line1/oven/setpoint.
        kelomr::ConnectorSettings settings;
        settings.topics = kelomr::Topics("plant", 3);
        settings.writable = writable;
        settings.tagsFile = "tags.csv";
        mqtttest::FakeLink link;
        kelomr::MqttConnector connector(*engine_, link, settings, log_);
        connector.Begin();
        for (const RowSet &set : sets) {
            link.sets.push_back({set.tag, set.payload, false});
        }
        // Engine events are fed to the connector and Service runs until there is one answer per
        // set or 60 s have passed. Each event wait is capped at 50 ms so that Service runs even
        // without events.
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (link.answers.size() < sets.size() && std::chrono::steady_clock::now() < deadline) {
            Event event;
            if (engine_->WaitEvent(&event, std::chrono::steady_clock::now() + 50ms) == kelomr::WaitResult::EVENT) {
                connector.Take(event);
            }
            connector.Service();
        }
        for (const RowSet &set : sets) {
            std::vector<json> answers = AnswersFor(link, set.tag);
            ASSERT_EQ(answers.size(), 1u) << set.tag << " " << set.payload;
            EXPECT_EQ(answers[0]["result"], set.result) << answers[0].dump();
            // A missing reason becomes empty. An empty part is found in any string, so a RowSet
            // with an empty reason checks nothing.
            std::string reason = answers[0].value("reason", "");
            EXPECT_NE(reason.find(set.reason), std::string::npos) << answers[0].dump();
        }
        // A temperature reading need not have been published yet; when one was, it must carry the
        // file's unit and a numeric value.
        if (!link.On("plant/line1/oven/temperature").empty()) {
            json value = json::parse(link.On("plant/line1/oven/temperature").back());
            EXPECT_EQ(value["unit"], "degC") << value.dump();
            EXPECT_TRUE(value["value"].is_number()) << value.dump();
        }
    }

    // The six words DM 100 to 105 of station 1, the three rows' storage in order.
    std::vector<uint16_t> Words() {
        std::vector<uint16_t> words(6);
        EXPECT_TRUE(Station(1).ReadWords(0, 1, AREA_DM, 100, words.data(), words.size()));
        return words;
    }

    std::unique_ptr<kelomr::Engine> engine_;
};

TEST_F(RowConnectorTest, ARowIsWrittenAsItsTypeOnlyWhenTheFileMarksItWritable) {
    Answer({}, {
                   {"line1/oven/temperature", "22.5", "RC_OK", ""},
                   {"line1/oven/setpoint", "1.5", "RC_OK", ""},
                   {"line1/press/count", "9", "not writable", "tags.csv:4 does not mark it writable=yes"},
                   {"line1/oven", "1", "not writable", "is no row of the tag file tags.csv"},
                   {"01DM00104", "9", "not writable", "is no row of the tag file"},
               });
    // 22.5 degC is 225 raw; 1.5 is 0x3FC00000, its low word first.
    EXPECT_EQ(Words(), (std::vector<uint16_t>{225, 0, 0x0000, 0x3FC0, 7, 0}));

    // 4000 at scale 0.1 is a raw 40000, beyond int16's 32767, so it is refused. Refused sets leave
    // the words as the first batch wrote them.
    Answer({}, {
                   {"line1/oven/temperature", "4000", "bad value", "line1/oven/temperature: bad int16 value '4000'"},
                   {"line1/oven/setpoint", "[1, 2]", "bad value", "takes one float32 value, the message holds 2"},
               });
    EXPECT_EQ(Words(), (std::vector<uint16_t>{225, 0, 0x0000, 0x3FC0, 7, 0})) << "nothing written";
}

TEST_F(RowConnectorTest, WritablePatternsNarrowTheRowsByNameOrByEveryWord) {
    // "01DM00102" names only setpoint's first word, and a row is allowed only when every word it
    // covers is named. count stays refused because the file does not mark it writable.
    Answer({"line1/oven/temp*", "01DM00102"}, {
                                                  {"line1/oven/temperature", "30", "RC_OK", ""},
                                                  // DM 103 is its second word, which no pattern names
                                                  {"line1/oven/setpoint", "2", "not writable", "01DM00103"},
                                                  {"line1/press/count", "9", "not writable", "writable=yes"},
                                              });
    // Only the temperature changed: 30 degC at scale 0.1 is 300 raw.
    EXPECT_EQ(Words(), (std::vector<uint16_t>{300, 0, 0x0000, 0x4050, 7, 0}));
}

} // namespace
