// The time a Sparkplug session reads, handed in so that tests can set it.
#pragma once

#include <cstdint>

namespace kelomr::sparkplug {

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds since 1970-01-01 UTC: timestamps, and the age of readings.
    virtual int64_t UtcMs() const = 0;
    // Milliseconds from any start, never going back: how long ago something was.
    virtual int64_t SteadyMs() const = 0;
};

} // namespace kelomr::sparkplug
