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

#include "host/engine/tallies.h"

namespace kelomr {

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
