// The engine's time, handed in: a steady clock for intervals, back-off and
// latency, and the wall clock for the times a reading is stamped with.
// Tests hand in a clock they move by hand.
#pragma once

#include <chrono>

namespace kelomr {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
  public:
    virtual ~Clock() = default;
    virtual SteadyTime Now() const = 0;
    virtual WallTime WallNow() const = 0;
};

class SystemClock : public Clock {
  public:
    SteadyTime Now() const override { return std::chrono::steady_clock::now(); }
    WallTime WallNow() const override { return std::chrono::system_clock::now(); }
};

// The process's system clock, for whoever hands in none of its own.
const Clock &TheSystemClock();

// Milliseconds of a duration, as a fraction.
inline double Milliseconds(Duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace kelomr
