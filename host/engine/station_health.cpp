/*
 * Tracks stations set aside after link failures. Failed records a station or lengthens its
 * back-off, and SetAside tells the caller whether to skip it now. Answered clears the station and
 * adds the outage to its running total. AsideTime sums the ended outages with the current one.
 */
#include "host/engine/station_health.h"

#include <algorithm>
#include <cstdio>

#include "host/engine/clock_text.h"

namespace kelomr {

bool StationHealth::SetAside(int station, SteadyTime now) const {
    const StationDown *down = Down(station);
    // At exactly nextTry the station is no longer set aside, so that read is its try.
    return down != nullptr && now < down->nextTry;
}

const StationDown *StationHealth::Down(int station) const {
    auto found = down_.find(station);
    return found != down_.end() ? &found->second : nullptr;
}

bool StationHealth::Failed(int station, SteadyTime now, WallTime wallNow, Duration interval,
                           const std::string &reason) {
    auto found = down_.find(station);
    if (found == down_.end()) {
        StationDown down;
        down.since = wallNow;
        down.downAt = now;
        down.backoff = std::max(interval, SHORTEST_BACKOFF);
        down.nextTry = now + down.backoff;
        down.reason = reason;
        down_.emplace(station, down);
        return true;
    }
    // downAt stays at the first failure, so the aside time covers the whole outage and not just
    // the last wait.
    StationDown &down = found->second;
    Duration longest = std::max(LONGEST_BACKOFF, interval);
    // Each further failure doubles the wait, never below the floor nor above the larger of 30 s
    // and the interval. With a 5 s interval the waits are 5, 10, 20, 30, 30 s; with a 60 s
    // interval they stay at 60 s.
    down.backoff = std::min(std::max(down.backoff * 2, SHORTEST_BACKOFF), longest);
    down.nextTry = now + down.backoff;
    down.reason = reason;
    return false;
}

bool StationHealth::Answered(int station, SteadyTime now) {
    auto found = down_.find(station);
    if (found == down_.end()) {
        return false;
    }
    asideBefore_[station] += now - found->second.downAt;
    down_.erase(found);
    return true;
}

std::string StationHealth::DownText(int station, SteadyTime now) const {
    const StationDown *down = Down(station);
    return down != nullptr ? StationDownText(station, down->since, down->nextTry - now) : std::string();
}

std::string StationDownText(int station, WallTime since, Duration untilNextTry) {
    char number[24];
    std::snprintf(number, sizeof number, "%02d", station);
    std::string text = std::string("station ") + number + " down since " + ClockTime(since);
    if (untilNextTry > Duration::zero()) {
        return text + ", next try in " + WaitText(untilNextTry);
    }
    return text + ", tried again now";
}

Duration StationHealth::AsideTime(int station, SteadyTime now) const {
    Duration total{};
    auto before = asideBefore_.find(station);
    if (before != asideBefore_.end()) {
        total += before->second;
    }
    const StationDown *down = Down(station);
    if (down != nullptr && now > down->downAt) {
        total += now - down->downAt;
    }
    return total;
}

std::string WaitText(Duration wait) {
    using std::chrono::ceil;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // The wait is rounded up and never negative. 999.4 ms rounds to 1000 ms and so prints as "1
    // s", and a wait already past prints "0 ms".
    long long ms = std::max<long long>(ceil<milliseconds>(wait).count(), 0);
    if (ms < 1000) {
        return std::to_string(ms) + " ms";
    }
    return std::to_string(ceil<seconds>(wait).count()) + " s";
}

} // namespace kelomr
