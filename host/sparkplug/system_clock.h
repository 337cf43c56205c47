// The clock a running node reads: the system's UTC time and its steady time.
#pragma once

#include <chrono>

#include "host/sparkplug/clock.h"

namespace kelomr::sparkplug {

class SystemClock : public Clock {
  public:
    int64_t UtcMs() const override { return Since(std::chrono::system_clock::now()); }
    int64_t SteadyMs() const override { return Since(std::chrono::steady_clock::now()); }

  private:
    template <typename Point> static int64_t Since(Point point) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(point.time_since_epoch()).count();
    }
};

} // namespace kelomr::sparkplug
