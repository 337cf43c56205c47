// The connector on the engine in-process, against a simulator and a station
// that never answers, with a broker link of the test's own: a write to a
// healthy station is answered while a silent station's writes wait for its
// time-outs, those beyond a station's room are refused at once, and every
// set message gets one result; at the end the broker is waited for no
// longer than the connector's wait, and lost results are told without
// flooding the log.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "host/mqtt/mqtt_connector.h"
#include "tests/engine/engine_fixture.h"
#include "tests/engine/fake_clock.h"
#include "tests/mqtt/fake_link.h"

namespace {

using namespace std::chrono_literals;
using enginetest::AREA_DM;
using kelomr::Event;
using nlohmann::json;

class ConnectorTest : public enginetest::EngineTest {
  protected:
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
        Started(Settings(50), {Spec("01DM00100", 20ms), Spec("02DM00100", 20ms)}); // 3 s a silent transfer
    ASSERT_TRUE(engine);
    ASSERT_GE(silent_.Received(30s), 1) << "station 02's transfer is in hand";

    mqtttest::FakeLink link;
    kelomr::MqttConnector connector(*engine, link, Writable(), log_);
    constexpr size_t BEYOND = 6;
    const size_t slow = kelomr::SetDesk::WRITES_PER_STATION + BEYOND;
    for (size_t i = 0; i < slow; ++i) {
        link.sets.push_back({"02DM00110", std::to_string(i), false});
    }
    link.sets.push_back({"01DM00110", "777", false});

    std::optional<size_t> slowDoneWhenHealthyAnswered;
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
    EXPECT_EQ(*slowDoneWhenHealthyAnswered, 0u) << "station 01's write waited for station 02's";

    std::vector<json> healthy = AnswersFor(link, "01DM00110");
    ASSERT_EQ(healthy.size(), 1u);
    EXPECT_EQ(healthy[0]["result"], "RC_OK") << healthy[0].dump();
    uint16_t word = 0;
    ASSERT_TRUE(Station(1).ReadWords(0, 1, AREA_DM, 110, &word, 1));
    EXPECT_EQ(word, 777);

    std::vector<json> slowAnswers = AnswersFor(link, "02DM00110");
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
    EXPECT_EQ(connector.WritesWaiting(), 0u);

    // A request that comes once the engine has ended is refused, and
    // answered all the same.
    link.sets.push_back({"01DM00111", "1", false});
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
    engine->SetTags({Spec("01DM00100", 1s)});
    enginetest::FakeClock clock;
    mqtttest::FakeLink link(&clock);
    kelomr::MqttConnector connector(*engine, link, Writable(), log_, clock);
    connector.Begin();
    link.accepting = false;
    Event reading;
    reading.reading.values.resize(1);
    connector.Take(reading);
    ASSERT_FALSE(connector.Publisher().Idle()) << "a message waits for the broker";

    const std::string soFar = "lost so far";
    struct Step {
        kelomr::Duration after;
        size_t lost;
        size_t told; // texts about losses so far
    } steps[] = {
        {0s, 0, 0}, {1s, 1, 1}, {5s, 2, 1}, {4s, 3, 1}, {1s, 3, 2}, {20s, 3, 2}, {1s, 4, 3},
    };
    for (const Step &step : steps) {
        clock.Advance(step.after);
        link.lost = step.lost;
        connector.Service();
        EXPECT_EQ(Told(soFar), step.told) << step.lost << " lost";
    }
    EXPECT_EQ(Told("3 set results were lost so far"), 1u);

    kelomr::SteadyTime start = clock.Now();
    connector.Finish();
    EXPECT_GE(clock.Now() - start, kelomr::MqttConnector::FINAL_WAIT);
    EXPECT_LT(clock.Now() - start, kelomr::MqttConnector::FINAL_WAIT + 1s) << "no longer than its wait";
    EXPECT_EQ(link.closedWith, "offline");
    EXPECT_EQ(Told("4 set results were lost in all"), 1u);
}

} // namespace
