// What polling saw, counted as it goes: per tag the readings by class of
// result and the latency of the successful ones; per station its round
// times, the time it spent set aside and the gateway's counters of its unit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "gateway/finsgw.h"

namespace kelomr {

// SKIPPED: RC_LINK_ERROR without a transfer, its station being set aside.
enum class Outcome { OK, ITEM_ERROR, LINK_ERROR, SKIPPED, COUNT };

// The class of a driver result: RC_OK, RC_ITEM_ERROR, else a link error.
Outcome OutcomeOf(int resultCode);

// Latencies in a fixed set of buckets two percent apart, so that a poll of
// days keeps its memory: min and max are exact, the median within 2 %.
class LatencyTally {
  public:
    void Add(double milliseconds);
    long Count() const { return count_; }
    double Min() const { return min_; }
    double Max() const { return max_; }
    double Median() const;

  private:
    static constexpr size_t BUCKETS = 1200;
    std::array<uint32_t, BUCKETS> buckets_{};
    long count_ = 0;
    double min_ = 0;
    double max_ = 0;
};

struct TagTally {
    std::string name;
    bool refused = false; // the check refused it: never read
    std::array<long, static_cast<size_t>(Outcome::COUNT)> outcomes{};
    LatencyTally latency; // successful reads only

    long Reads() const; // transfers made: skipped ones are not reads
    void Count(Outcome outcome, double latencyMs);
};

struct StationTally {
    int station = 0;
    std::string address;
    std::optional<GwCounters> counters; // none when the unit is not open
    // From a round's start to the station's last reading in it, for rounds
    // in which it made a transfer.
    LatencyTally roundMs;
    double asideSeconds = 0; // set aside after link failures, in all
};

} // namespace kelomr
