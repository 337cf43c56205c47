// When scan classes are read, on a fake clock: each class at its interval
// from its last start, the shorter interval first when two are due alike,
// a late class at once and then an interval later (never a burst to catch
// up), and a number of rounds ending each class.
#include <gtest/gtest.h>

#include <utility>

#include "host/engine/scan_schedule.h"
#include "tests/engine/fake_clock.h"

namespace {

using namespace std::chrono_literals;
using enginetest::FakeClock;
using kelomr::Duration;
using kelomr::ScanSchedule;

// One read the run observed: milliseconds since the clock's start and the class index. Equality
// compares both, so two start lists match only when every time and every class agree in the same
// order.
struct Started {
    long ms;
    size_t scanClass;
    bool operator==(const Started &other) const { return ms == other.ms && scanClass == other.scanClass; }
};

// Lets gtest print a mismatching start in a failure message as "class N at M ms" instead of raw
// bytes.
std::ostream &operator<<(std::ostream &out, const Started &started) {
    return out << "class " << started.scanClass << " at " << started.ms << " ms";
}

// One table row. intervals gives one interval per class, and the class index is the position in
// the vector. rounds is a limit applied to each class, and nullopt means endless. until is the
// last elapsed time at which a start is still recorded. starts is the expected sequence.
struct ScheduleCase {
    const char *what;
    std::vector<Duration> intervals;
    std::optional<long> rounds;
    // Needs one entry for each class in intervals, since RunSchedule indexes it by the due class.
    std::vector<Duration> roundTakes; // by class
    Duration until;
    std::vector<Started> starts;
};

// Names a case by its what text in test names and failure output, rather than by a dump of its
// fields.
void PrintTo(const ScheduleCase &c, std::ostream *out) {
    *out << c.what;
}

// Runs the schedule as a worker does: a due class is read (taking its round
// time), else the clock moves on to the next due time.
std::vector<Started> RunSchedule(const ScheduleCase &c) {
    // Every recorded time is elapsed time from clock.Start(), so the tables are independent of the
    // clock's absolute value.
    FakeClock clock;
    ScanSchedule schedule(c.intervals, clock.Now(), c.rounds);
    std::vector<Started> starts;
    // The bound is inclusive: with until 500ms, the second case still records both starts at 500
    // ms.
    while (clock.Now() - clock.Start() <= c.until) {
        if (std::optional<size_t> due = schedule.Due(clock.Now())) {
            long ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - clock.Start()).count();
            starts.push_back({ms, *due});
            // The next due time is counted from this start, not from the round's end. In the first
            // case, rounds of 30 ms still give starts at 100, 200 and 300 rather than 130 and 260.
            schedule.Start(*due, clock.Now());
            // The worker is busy for the round's time and nothing else can start meanwhile. This
            // is how class 0's 120 ms rounds in the third case push class 1 to 130 ms.
            clock.Advance(c.roundTakes[*due]);
            // Due is asked again without moving the clock, so two classes due at the same instant
            // both start at the same millisecond, in the order Due picks.
            continue;
        }
        // NextDue is the earliest time any class becomes due. It is empty once every class has
        // finished its rounds, which ends the loop before until in the rounds cases.
        std::optional<kelomr::SteadyTime> next = schedule.NextDue();
        if (!next) {
            break;
        }
        // If NextDue returned a time not after now while Due returned nothing, Set would not move
        // the clock and the loop would spin forever.
        EXPECT_GT(*next, clock.Now()) << "a class not due now is due later";
        // The clock jumps straight to the due time, so recorded starts land exactly on multiples
        // of the intervals when rounds take no time.
        clock.Set(*next);
    }
    return starts;
}

class ScheduleTest : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(ScheduleTest, ClassesAreReadAtTheirIntervals) {
    // The whole sequence is compared, which checks both the times and the order of ties.
    EXPECT_EQ(RunSchedule(GetParam()), GetParam().starts);
}

// Trace of the third case: class 1 starts at 0 and takes 10 ms, then class 0 starts at 10 and
// takes 120 ms. At 130, class 1 has been due since 50 and class 0 since 110, so class 1 goes
// first. In the no-burst case, interval 100 with 350 ms rounds gives one start at 350, not the
// three missed ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleTest,
    ::testing::Values(ScheduleCase{"one class keeps its interval from each start",
                                   {100ms},
                                   std::nullopt,
                                   {30ms},
                                   350ms,
                                   {{0, 0}, {100, 0}, {200, 0}, {300, 0}}},
                      ScheduleCase{
                          "two classes: the shorter first when due alike",
                          {250ms, 100ms},
                          std::nullopt,
                          {0ms, 0ms},
                          500ms,
                          {{0, 1}, {0, 0}, {100, 1}, {200, 1}, {250, 0}, {300, 1}, {400, 1}, {500, 1}, {500, 0}}},
                      ScheduleCase{"of two due, the one due longest ago first",
                                   {100ms, 50ms},
                                   std::nullopt,
                                   {120ms, 10ms},
                                   400ms,
                                   {{0, 1}, {10, 0}, {130, 1}, {140, 0}, {260, 1}, {270, 0}, {390, 1}, {400, 0}}},
                      ScheduleCase{"a round longer than the interval: the next at once, no burst",
                                   {100ms},
                                   std::nullopt,
                                   {350ms},
                                   800ms,
                                   {{0, 0}, {350, 0}, {700, 0}}},
                      ScheduleCase{"a number of rounds ends each class",
                                   {100ms, 40ms},
                                   2,
                                   {0ms, 0ms},
                                   1000ms,
                                   {{0, 1}, {0, 0}, {40, 1}, {100, 0}}},
                      ScheduleCase{"rounds without pause", {0ms}, 3, {5ms}, 1000ms, {{0, 0}, {5, 0}, {10, 0}}}));

TEST(ScanSchedule, DoneOnlyWhenEveryClassHasDoneItsRounds) {
    FakeClock clock;
    // A round limit of 1 for each of the two classes.
    ScanSchedule schedule({100ms, 200ms}, clock.Now(), 1);
    EXPECT_FALSE(schedule.Done());
    schedule.Start(0, clock.Now());
    EXPECT_FALSE(schedule.Done());
    // Class 0 has used its one round, but class 1 has never started, so it is due at once.
    EXPECT_EQ(schedule.NextDue(), clock.Now()) << "class 1 is still due";
    // Start returns how many rounds the class has started, counting this one.
    EXPECT_EQ(schedule.Start(1, clock.Now()), 1);
    EXPECT_TRUE(schedule.Done());
    // Once every class is done, NextDue is empty, and RunSchedule relies on that to stop.
    EXPECT_FALSE(schedule.NextDue());
    clock.Advance(1h);
    // A finished class is not due again, however much time passes.
    EXPECT_FALSE(schedule.Due(clock.Now()));

    // Without a limit the count keeps rising past 1000 and Done stays false. Start is accepted
    // even when the class is not due, since all 1000 starts here happen at one instant.
    ScanSchedule endless({100ms}, clock.Now(), std::nullopt);
    for (int round = 1; round <= 1000; ++round) {
        EXPECT_EQ(endless.Start(0, clock.Now()), round);
    }
    EXPECT_FALSE(endless.Done());
}

} // namespace
