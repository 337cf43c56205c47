// When each scan class of a worker is due. A scan class is the tags read at
// one interval; a class is due at its last start plus its interval, so a
// class that is late starts at once and the next is due an interval after
// that: never a burst of rounds to catch up. With a number of rounds, a
// class that has done them is never due again. Pure: the caller says when.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "host/engine/clock.h"

namespace kelomr {

class ScanSchedule {
  public:
    // Every class is due at `start`.
    ScanSchedule(const std::vector<Duration> &intervals, SteadyTime start, std::optional<long> rounds);

    size_t Classes() const { return classes_.size(); }
    Duration Interval(size_t scanClass) const { return classes_[scanClass].interval; }
    long Rounds(size_t scanClass) const { return classes_[scanClass].rounds; }

    // The class to read now: of those due, the one due longest ago (the
    // shorter interval first when two are due alike); none when none is due.
    std::optional<size_t> Due(SteadyTime now) const;
    // When the next class falls due; none when every class is done.
    std::optional<SteadyTime> NextDue() const;
    // A round of the class starts at `now`; its number, from 1.
    long Start(size_t scanClass, SteadyTime now);
    // Every class has done its rounds (never, without a number of rounds).
    bool Done() const;

  private:
    struct ScanClass {
        Duration interval;
        SteadyTime due;
        long rounds = 0;
    };

    bool ClassDone(const ScanClass &scanClass) const { return limit_ && scanClass.rounds >= *limit_; }

    std::vector<ScanClass> classes_;
    std::optional<long> limit_;
};

} // namespace kelomr
