// A clock the test moves by hand; the wall clock follows the steady one
// from a fixed moment.
#pragma once

#include "host/engine/clock.h"

namespace enginetest {

class FakeClock : public kelomr::Clock {
  public:
    explicit FakeClock(kelomr::WallTime wallStart = kelomr::WallTime(std::chrono::seconds(1798632067)))
        : wallStart_(wallStart) {}
    kelomr::SteadyTime Now() const override { return now_; }
    kelomr::WallTime WallNow() const override {
        return wallStart_ + std::chrono::duration_cast<kelomr::WallTime::duration>(now_ - start_);
    }
    void Advance(kelomr::Duration by) { now_ += by; }
    void Set(kelomr::SteadyTime to) { now_ = to; }
    kelomr::SteadyTime Start() const { return start_; }

  private:
    kelomr::SteadyTime start_ = kelomr::SteadyTime(std::chrono::hours(1));
    kelomr::SteadyTime now_ = start_;
    kelomr::WallTime wallStart_;
};

} // namespace enginetest
