// Which stations are set aside after a link failure, and until when. A
// station whose transfer failed with RC_LINK_ERROR is not read until its
// back-off ends: the interval of the tag that failed at first, doubled
// after each failed try, up to 30 s (or the interval, when that is longer).
// Then one read tries it; a station that answers is back at once. Pure: the
// caller says what happened and when.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "host/engine/clock.h"

namespace kelomr {

constexpr Duration LONGEST_BACKOFF = std::chrono::seconds(30);
// A back-off never shorter than this, so that rounds without pause do not
// try a silent station every round.
constexpr Duration SHORTEST_BACKOFF = std::chrono::milliseconds(100);

struct StationDown {
    WallTime since;     // when it went down, for the user
    SteadyTime downAt;  // the same on the steady clock
    SteadyTime nextTry; // its tags are not read before
    Duration backoff{}; // the wait after the last failed try
    std::string reason; // why the last try failed
};

class StationHealth {
  public:
    // True when reading `station` now is left out: it is set aside and its
    // next try is not due yet.
    bool SetAside(int station, SteadyTime now) const;
    bool IsDown(int station) const { return down_.count(station) != 0; }
    const StationDown *Down(int station) const;

    // A transfer of `station` failed with RC_LINK_ERROR; `interval` is the
    // read interval of its tag. True when the station went down now.
    bool Failed(int station, SteadyTime now, WallTime wallNow, Duration interval, const std::string &reason);
    // A transfer of `station` got an answer. True when it was down and is
    // back now.
    bool Answered(int station, SteadyTime now);

    // "station 02 down since 12:01:07, next try in 4 s"; empty for a
    // station that is up.
    std::string DownText(int station, SteadyTime now) const;

    // How long the station has been set aside in all, up to `now`.
    Duration AsideTime(int station, SteadyTime now) const;

  private:
    std::map<int, StationDown> down_;
    std::map<int, Duration> asideBefore_; // of the down times that ended
};

// "4 s" for 3.2 s (whole seconds rounded up), "250 ms" below a second.
std::string WaitText(Duration wait);

// "station 02 down since 12:01:07, next try in 4 s", or "..., tried again
// now" when the wait is over.
std::string StationDownText(int station, WallTime since, Duration untilNextTry);

} // namespace kelomr
