// What a poll saw, told when it ends: per tag the reads, their results by
// class and the latency of the successful ones; per station the gateway's
// counters of its unit. As text for standard error and as JSON for scripts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "gateway/finsgw.h"

namespace kelomr {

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
};

struct PollSummary {
    long rounds = 0;
    double seconds = 0;
    std::string ending; // "--count", "time up", "Ctrl-C", "SIGTERM", "output closed"
    std::vector<TagTally> tags;
    std::vector<StationTally> stations;
};

std::vector<std::string> SummaryLines(const PollSummary &summary);
nlohmann::ordered_json SummaryJson(const PollSummary &summary);

} // namespace kelomr
