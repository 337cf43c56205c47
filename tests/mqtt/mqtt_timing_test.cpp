// The MQTT front end's timing on a fake clock, without sleeps: a topic goes
// out when what it says changes and again only after the republish
// interval; while the broker is away only each topic's latest message
// waits; a station that stays down is not news at every reading; and the
// links' pause before they try the broker again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/engine/clock_text.h"
#include "host/engine/result_text.h"
#include "host/mqtt/mqtt_publisher.h"
#include "host/mqtt/reconnect_pause.h"
#include "tests/engine/fake_clock.h"
#include "tests/mqtt/fake_link.h"

namespace {

using namespace std::chrono_literals;
using kelomr::Event;
using kelomr::EventKind;
using kelomr::PolledTag;
using kelomr::Value;
using nlohmann::json;

PolledTag Polled(const std::string &name, int station, int checkResult = RC_OK) {
    PolledTag tag;
    tag.wanted.name = name;
    tag.wanted.request.text = name;
    tag.tag.text = name;
    tag.tag.address.station = station;
    tag.checkResult = checkResult;
    if (checkResult != RC_OK) {
        tag.refusal = "the driver refused it";
    }
    return tag;
}

Event Word(size_t tag, uint32_t bits) {
    Event event;
    event.reading.tag = tag;
    event.reading.transferred = true;
    Value value;
    value.bits = bits;
    event.reading.values = {value};
    return event;
}

Event Failure(size_t tag, std::vector<std::string> explanation, bool transferred = true) {
    Event event;
    event.reading.tag = tag;
    event.reading.result = RC_LINK_ERROR;
    event.reading.transferred = transferred;
    event.reading.explanation = std::move(explanation);
    return event;
}

Event RoundEnd() {
    Event event;
    event.kind = EventKind::ROUND_END;
    return event;
}

class PublisherTest : public ::testing::Test {
  protected:
    PublisherTest() : link_(&clock_), publisher_(link_, kelomr::Topics("plant"), 60s, clock_) {}

    // The reading as the engine stamps it: now, on the fake clock.
    void Take(Event event) {
        event.reading.time = clock_.WallNow();
        publisher_.Take(event);
    }
    size_t Count(const std::string &topic) const { return link_.On(topic).size(); }
    std::string LastText(const std::string &topic) const {
        std::vector<std::string> payloads = link_.On(topic);
        return payloads.empty() ? "" : payloads.back();
    }
    json Last(const std::string &topic) const { return json::parse(LastText(topic), nullptr, false); }

    enginetest::FakeClock clock_;
    mqtttest::FakeLink link_;
    kelomr::MqttPublisher publisher_;
};

TEST_F(PublisherTest, AnUnchangedValueGoesOutAgainOnlyAfterTheRepublishInterval) {
    publisher_.SetTags({Polled("01DM00100", 1)});
    struct Step {
        kelomr::Duration after;
        uint32_t value;
        size_t sent; // messages on the topic so far
    } steps[] = {
        {0s, 5, 1},  // the first reading
        {1s, 5, 1},  // nothing new; its time alone changed
        {58s, 5, 1}, // 59 s after it was sent
        {1s, 5, 2},  // 60 s: sent again
        {1s, 6, 3},  // a change goes out at once
        {1s, 5, 4},  // and back
        {59s, 5, 4}, // 59 s after the last
        {10s, 5, 5}, // the republish counts from the last message sent
    };
    for (const Step &step : steps) {
        clock_.Advance(step.after);
        Take(Word(0, step.value));
        EXPECT_EQ(Count("plant/01DM00100"), step.sent) << "value " << step.value;
    }
    json last = Last("plant/01DM00100");
    EXPECT_EQ(last["value"], 5);
    EXPECT_EQ(last["time"], kelomr::UtcIsoTime(clock_.WallNow())) << "the message carries its reading's time";
}

TEST_F(PublisherTest, WhileTheBrokerIsAwayOnlyTheLatestMessageWaitsAndAllGoAgainOnAFreshConnection) {
    publisher_.SetTags({Polled("01DM00100", 1), Polled("01DM00101", 1)});
    Take(Word(1, 9));
    link_.accepting = false;
    for (uint32_t value : {1, 2, 3}) {
        clock_.Advance(1s);
        Take(Word(0, value));
    }
    EXPECT_FALSE(publisher_.Idle());
    link_.accepting = true;
    publisher_.Flush();
    ASSERT_EQ(Count("plant/01DM00100"), 1u) << "only the latest value goes out";
    EXPECT_EQ(Last("plant/01DM00100")["value"], 3);
    EXPECT_TRUE(publisher_.Idle());

    Take(RoundEnd());
    size_t before = link_.published.size();
    link_.fresh = true;
    publisher_.Flush();
    EXPECT_EQ(link_.published.size(), before + 3) << "both tags and the station, again after the reconnect";
}

TEST_F(PublisherTest, AStationThatStaysDownIsToldOnceNotAtEveryReading) {
    publisher_.SetTags({Polled("02DM00100", 2), Polled("02DM00101", 2)});
    Take(Word(0, 1));
    Take(Word(1, 1));
    Take(RoundEnd());
    EXPECT_EQ(LastText("plant/station/02"), "ok");

    // The station stops answering: one transfer fails, then its tags are
    // set aside, each reading telling a shorter wait until the next try.
    Take(Failure(0, {"gateway: timed out"}));
    Take(Failure(1, {"station 02 down since 12:01:07, next try in 4 s", "gateway: timed out"}, false));
    Take(RoundEnd());
    ASSERT_EQ(Count("plant/station/02"), 2u);
    EXPECT_EQ(LastText("plant/station/02"),
              "down: 02DM00100: RC_LINK_ERROR (" + kelomr::ResultMeaning(RC_LINK_ERROR) + "); gateway: timed out");
    size_t sent = link_.published.size();
    for (int wait = 3; wait >= 1; --wait) {
        clock_.Advance(1s);
        std::string countdown = "station 02 down since 12:01:07, next try in " + std::to_string(wait) + " s";
        Take(Failure(0, {countdown, "gateway: timed out"}, false));
        Take(Failure(1, {countdown, "gateway: timed out"}, false));
        Take(RoundEnd());
    }
    EXPECT_EQ(link_.published.size(), sent) << "the countdown alone is no news";

    clock_.Advance(60s);
    Take(Failure(1, {"station 02 down since 12:01:07, next try in 30 s", "gateway: timed out"}, false));
    json republished = Last("plant/02DM00101");
    EXPECT_NE(republished["reason"].get<std::string>().find("next try in 30 s"), std::string::npos)
        << "a message that goes out says the wait as it is then: " << republished.dump();

    Take(Word(0, 2));
    Take(Word(1, 2));
    Take(RoundEnd());
    EXPECT_EQ(LastText("plant/station/02"), "ok") << "its tags answered again";
}

// A tag file's row: a scaled int16 with a unit and a deadband.
PolledTag Row(const std::string &name, double deadband) {
    PolledTag tag = Polled(name, 1);
    kelomr::ResolvedTag row;
    row.row.name = name;
    row.row.unit = "degC";
    row.row.deadband = deadband;
    tag.wanted.typed = row;
    return tag;
}

Event Real(size_t tag, double value) {
    Event event = Word(tag, 0);
    event.reading.typed = kelomr::TypedValue::Real(value, kelomr::RealPrecision::SCALED);
    return event;
}

TEST_F(PublisherTest, ARowGoesOutAsItsTypeWithItsUnitWhenItMovesBeyondItsDeadband) {
    publisher_.SetTags({Row("line1/oven/temperature", 0.5), Row("line1/oven/setpoint", 0)});
    struct Step {
        kelomr::Duration after;
        double value;
        size_t sent; // messages on the topic so far
    } steps[] = {
        {0s, 21.5, 1},  // the first reading
        {1s, 21.9, 1},  // within 0.5 of what was sent
        {1s, 21.1, 1},  // still within it, the other way
        {1s, 22.1, 2},  // 0.6 from 21.5: sent
        {1s, 22.4, 2},  // measured from 22.1 now
        {60s, 22.4, 3}, // the republish sends the latest value all the same
        {1s, 21.8, 4},  // 0.6 from it
    };
    for (const Step &step : steps) {
        clock_.Advance(step.after);
        Take(Real(0, step.value));
        EXPECT_EQ(Count("plant/line1/oven/temperature"), step.sent) << "value " << step.value;
    }
    json last = Last("plant/line1/oven/temperature");
    EXPECT_EQ(last["value"], 21.8);
    EXPECT_EQ(last["unit"], "degC");
    EXPECT_EQ(last["result"], "RC_OK");

    // Without a deadband every change is sent, however small.
    Take(Real(1, 20.0));
    Take(Real(1, 20.01));
    Take(Real(1, 20.01));
    EXPECT_EQ(Count("plant/line1/oven/setpoint"), 2u);
    // A failure is news whatever the deadband; the value is null then.
    Take(Failure(0, {"gateway: timed out"}));
    ASSERT_EQ(Count("plant/line1/oven/temperature"), 5u);
    EXPECT_TRUE(Last("plant/line1/oven/temperature")["value"].is_null());
    EXPECT_EQ(Last("plant/line1/oven/temperature")["unit"], "degC");
}

TEST_F(PublisherTest, ARefusedTagIsPublishedOnceWithTheCheckReason) {
    publisher_.SetTags({Polled("01DM00100", 1), Polled("01XX00100", 1, RC_ITEM_ERROR)});
    ASSERT_EQ(Count("plant/01XX00100"), 1u);
    json refused = Last("plant/01XX00100");
    EXPECT_TRUE(refused["value"].is_null());
    EXPECT_EQ(refused["result"], "RC_ITEM_ERROR");
    EXPECT_NE(refused["reason"].get<std::string>().find("the driver refused it"), std::string::npos);
    EXPECT_EQ(Count("plant/01DM00100"), 0u) << "a polled tag waits for its reading";
    Take(RoundEnd());
    EXPECT_EQ(Count("plant/station/01"), 0u) << "no tag of the station was read yet";
}

TEST(ReconnectPause, OneSecondThenTwiceAsLongUpToThirtyAndOneAgainAfterAConnection) {
    kelomr::ReconnectPause pause;
    struct Step {
        bool accepted; // the broker accepted a connection before this attempt failed
        int64_t pauseMs;
    } steps[] = {
        {false, 1000},  {false, 2000},  {false, 4000}, {false, 8000}, {false, 16000},
        {false, 30000}, {false, 30000}, {true, 1000},  {false, 2000},
    };
    for (const Step &step : steps) {
        if (step.accepted) {
            pause.Reset();
        }
        EXPECT_EQ(pause.Next(), step.pauseMs);
    }
}

} // namespace
