// Setting a silent station aside on a fake clock: the back-off starts at
// the tag's interval and doubles with each failed try up to 30 s, a station
// that answers is back at once, the time set aside adds up, and the text
// tells since when and when the next try comes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "host/engine/station_health.h"
#include "tests/engine/fake_clock.h"

namespace {

using namespace std::chrono_literals;
using enginetest::FakeClock;
using kelomr::Duration;
using kelomr::StationHealth;

// Clock times in the texts are local: the tests read them in UTC.
class StationHealthTest : public ::testing::Test {
  protected:
    // Sets TZ to UTC and calls tzset so the local wall times printed by DownText come out the same
    // on every machine. The old value is saved first.
    void SetUp() override {
        const char *zone = std::getenv("TZ");
        // An unset TZ and an empty TZ are kept apart so TearDown can restore exactly what was
        // there.
        savedZone_ = zone != nullptr ? zone : "";
        hadZone_ = zone != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Restores or unsets TZ and calls tzset again, so later tests in the same process see the
    // original zone.
    void TearDown() override {
        if (hadZone_) {
            setenv("TZ", savedZone_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    // Gives a steady Now and a wall WallNow. The expected texts assume its wall time prints as
    // 12:01:07 in UTC.
    FakeClock clock_;
    // Health state is kept per station number and is fresh for each test.
    StationHealth health_;

  private:
    std::string savedZone_;
    bool hadZone_ = false;
};

// One back-off table row. interval is passed to every Failed call, and backoffs is the expected
// wait before each try in turn.
struct BackoffCase {
    const char *what;
    Duration interval;
    Duration tryTakes; // a failed try costs its time-outs
    std::vector<Duration> backoffs;
};

void PrintTo(const BackoffCase &c, std::ostream *out) {
    *out << c.what;
}

// Takes the TZ setup from StationHealthTest and the cases from the parameter.
class BackoffTest : public StationHealthTest, public ::testing::WithParamInterface<BackoffCase> {};

// The station fails at once and at every try; each wait is measured from
// the end of the failed try.
TEST_P(BackoffTest, EachFailedTryDoublesTheWaitUpToItsLimit) {
    const BackoffCase &c = GetParam();
    // The first failure of a station that is up reports a new fall. The later ones in the loop
    // must not.
    EXPECT_TRUE(health_.Failed(2, clock_.Now(), clock_.WallNow(), c.interval, "no answer"));
    for (size_t i = 0; i < c.backoffs.size(); ++i) {
        SCOPED_TRACE("try " + std::to_string(i));
        // ASSERT ends the case here when Down(2) is null, before the next line reads through it.
        ASSERT_NE(health_.Down(2), nullptr);
        EXPECT_EQ(health_.Down(2)->backoff, c.backoffs[i]);
        // Checks the edge: 1 ms before the back-off ends the station is still set aside, and at
        // its end it is tried.
        clock_.Advance(c.backoffs[i] - 1ms);
        EXPECT_TRUE(health_.SetAside(2, clock_.Now())) << "not tried before its back-off ends";
        clock_.Advance(1ms);
        EXPECT_FALSE(health_.SetAside(2, clock_.Now())) << "tried when it ends";
        // The failure is reported after the try's time, and the next wait counts from then. With a
        // 1 s interval: fall at 0, try at 1 s, failure at 7 s, next try at 9 s.
        clock_.Advance(c.tryTakes);
        EXPECT_FALSE(health_.Failed(2, clock_.Now(), clock_.WallNow(), c.interval, "no answer"))
            << "a failed try is no new fall";
    }
}

// The doubling stops at 30 s, so 16 s is followed by 30 s, not 32 s. An interval above 30 s is
// kept as it is, and a zero interval starts from 100 ms before doubling.
INSTANTIATE_TEST_SUITE_P(
    Waits, BackoffTest,
    ::testing::Values(BackoffCase{"1 s interval", 1s, 6s, {1s, 2s, 4s, 8s, 16s, 30s, 30s}},
                      BackoffCase{"200 ms interval", 200ms, 6s, {200ms, 400ms, 800ms, 1600ms, 3200ms, 6400ms}},
                      BackoffCase{"an interval above 30 s stays", 60s, 1s, {60s, 60s, 60s}},
                      BackoffCase{"no interval: at least 100 ms", 0ms, 0ms, {100ms, 200ms, 400ms}}));

TEST_F(StationHealthTest, AStationThatAnswersIsBackAtOnceAndItsTimeAsideAddsUp) {
    // Answered returns true only when the station was down.
    EXPECT_FALSE(health_.Answered(1, clock_.Now())) << "an answer of a station that is up changes nothing";
    EXPECT_FALSE(health_.SetAside(1, clock_.Now()));

    // Fall at 0 with a 1 s wait, then a failed try at 1 s doubles the wait to 2 s, ending at 3 s.
    // At 1.5 s the station is still aside, with 1.5 s counted from the first fall.
    health_.Failed(1, clock_.Now(), clock_.WallNow(), 1s, "no answer");
    clock_.Advance(1s);
    health_.Failed(1, clock_.Now(), clock_.WallNow(), 1s, "no answer");
    clock_.Advance(500ms);
    EXPECT_TRUE(health_.SetAside(1, clock_.Now()));
    EXPECT_FALSE(health_.SetAside(3, clock_.Now())) << "other stations are not touched";
    EXPECT_EQ(health_.AsideTime(1, clock_.Now()), 1500ms) << "while still down";
    clock_.Advance(1500ms);
    // The answer comes at 3 s, bringing the total aside to 3 s.
    EXPECT_TRUE(health_.Answered(1, clock_.Now()));
    EXPECT_FALSE(health_.IsDown(1));
    EXPECT_FALSE(health_.SetAside(1, clock_.Now()));
    EXPECT_EQ(health_.AsideTime(1, clock_.Now()), 3s);

    clock_.Advance(10s);
    EXPECT_EQ(health_.AsideTime(1, clock_.Now()), 3s) << "up time is not counted";
    // A new fall adds to the total: 3 s from before plus 2 s now gives 5 s.
    health_.Failed(1, clock_.Now(), clock_.WallNow(), 1s, "no answer");
    EXPECT_EQ(health_.Down(1)->backoff, 1s) << "a new fall starts from the interval again";
    clock_.Advance(2s);
    EXPECT_EQ(health_.AsideTime(1, clock_.Now()), 5s);
}

TEST_F(StationHealthTest, TheTextTellsSinceWhenAndWhenTheNextTryComes) {
    EXPECT_EQ(health_.DownText(2, clock_.Now()), "") << "up";
    health_.Failed(2, clock_.Now(), clock_.WallNow(), 4s, "gateway: no answer");
    clock_.Advance(200ms);
    // The first wait of 4 s leaves 3.8 s after 200 ms, printed as 4 s because whole seconds round
    // up. At 3.2 s, 800 ms remain and are shown in milliseconds.
    EXPECT_EQ(health_.DownText(2, clock_.Now()), "station 02 down since 12:01:07, next try in 4 s");
    clock_.Advance(3s);
    EXPECT_EQ(health_.DownText(2, clock_.Now()), "station 02 down since 12:01:07, next try in 800 ms");
    clock_.Advance(800ms);
    // At exactly the end of the wait, the text reports the try instead of a remaining time.
    EXPECT_EQ(health_.DownText(2, clock_.Now()), "station 02 down since 12:01:07, tried again now");
    clock_.Advance(6s);
    // A failed try at 10 s doubles the wait to 8 s, while the since time stays at the first fall.
    health_.Failed(2, clock_.Now(), clock_.WallNow(), 4s, "gateway: no answer");
    EXPECT_EQ(health_.DownText(2, clock_.Now()), "station 02 down since 12:01:07, next try in 8 s")
        << "the time it went down stays";
    EXPECT_EQ(health_.Down(2)->reason, "gateway: no answer");
}

TEST(WaitText, WholeSecondsRoundedUpAndMillisecondsBelowASecond) {
    // Below a second the text shows whole milliseconds. From a second up it shows seconds rounded
    // up, so 999500 us gives 1 s and 3200 ms gives 4 s.
    const std::pair<Duration, const char *> cases[] = {
        {0ms, "0 ms"}, {250ms, "250 ms"}, {999ms, "999 ms"}, {999500us, "1 s"},
        {1s, "1 s"},   {3200ms, "4 s"},   {30s, "30 s"},
    };
    for (const auto &[wait, text] : cases) {
        // The microsecond count in the message tells which row failed.
        EXPECT_EQ(kelomr::WaitText(wait), text) << std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
    }
}

} // namespace
