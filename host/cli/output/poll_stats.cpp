/*
 * Turns a PollSummary into the end-of-poll report, both as text lines and as an ordered JSON
 * object. The text has a tag table and, only when stations are present, a table of gateway
 * counters and a table of round times. Each column's width comes from measured display widths, so
 * headers and rows line up. Outcome columns are labelled by position: the i-th count in a tag's
 * outcomes gets the i-th entry of OUTCOME_NAMES, so the two orders must agree. Nothing is shared
 * between calls; each function builds its result from the summary alone.
 */
#include "host/cli/output/poll_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "driver/call_blocks.h"
#include "host/cli/output/screen_text.h"

namespace kelomr {

namespace {

struct OutcomeName {
    const char *column; // in the summary table
    const char *key;    // in JSON
};

constexpr OutcomeName OUTCOME_NAMES[] = {
    {"OK", "ok"}, {"ITEM", "item_error"}, {"LINK", "link_error"}, {"SKIPPED", "skipped"}};

// Maps an outcome's index in a tally to its labels; the index must be below the table's four
// entries.
const OutcomeName &NameOf(size_t outcome) {
    return OUTCOME_NAMES[outcome];
}

// Only pads, never cuts: a text wider than `width` gets its own width, so FitColumns returns it
// unchanged, e.g. "temperature" (11 columns) with width 5 stays 11 columns.
std::string Padded(const std::string &text, size_t width) {
    return FitColumns(text, std::max(width, DisplayWidth(text)));
}

// The widths of the MIN and MEDIAN columns: as wide as their widest text,
// so that a table of long names still fits a narrow terminal.
struct LatencyWidths {
    // The defaults of 9 match the round table's header, which pads MIN and MEDIAN to 9; RoundLine
    // relies on them by passing no widths.
    size_t min = 9;
    size_t median = 9;
};

// "-" when the tally holds no sample, i.e. no successful read or no round.
std::string MinText(const LatencyTally &latency) {
    return latency.Count() == 0 ? "-" : DurationText(latency.Min());
}

std::string MedianText(const LatencyTally &latency) {
    return latency.Count() == 0 ? "-" : DurationText(latency.Median());
}

// MAX is the last column of the tag table and stays unpadded; in the round table the caller pads
// all three together.
std::string LatencyColumns(const LatencyTally &latency, LatencyWidths widths = {}) {
    std::string max = latency.Count() == 0 ? "-" : DurationText(latency.Max());
    return Padded(MinText(latency), widths.min) + "  " + Padded(MedianText(latency), widths.median) + "  " + max;
}

// Starts from the header words (3 and 6 columns) so a column is never narrower than its header,
// then widens to each tag's text, e.g. "12.4 ms" raises MEDIAN from 6 to 7.
LatencyWidths TagLatencyWidths(const std::vector<TagTally> &tags) {
    LatencyWidths widths{std::string("MIN").size(), std::string("MEDIAN").size()};
    for (const TagTally &tag : tags) {
        widths.min = std::max(widths.min, DisplayWidth(MinText(tag.latency)));
        widths.median = std::max(widths.median, DisplayWidth(MedianText(tag.latency)));
    }
    return widths;
}

// Each outcome count is padded to its header's width (OK 2, ITEM 4, LINK 4, SKIPPED 7), so counts
// sit under the header SummaryLines builds; a refused tag shows a sentence in place of latencies.
std::string TagLine(const TagTally &tag, size_t nameWidth, LatencyWidths widths) {
    std::string line = Padded(tag.name, nameWidth) + "  " + Padded(std::to_string(tag.Reads()), 5);
    for (size_t i = 0; i < tag.outcomes.size(); ++i) {
        line += "  " + Padded(std::to_string(tag.outcomes[i]), std::string(NameOf(i).column).size());
    }
    return line + "  " + (tag.refused ? "refused by the check, never read" : LatencyColumns(tag.latency, widths));
}

// Two digits with a leading zero, e.g. station 5 gives "05".
std::string StationNumber(int station) {
    char number[8];
    std::snprintf(number, sizeof number, "%02d", station);
    return number;
}

// The pad widths 7, 14, 8, 8 and 9, each plus two spaces, match the header's column starts, e.g.
// "SENT" plus six spaces is 8 + 2.
std::string StationLine(const StationTally &station) {
    std::string line = Padded(StationNumber(station.station), 7) + "  " + Padded(station.address, 14) + "  ";
    if (!station.counters) {
        return line + "no counters: the gateway unit is not open";
    }
    const GwCounters &c = *station.counters;
    return line + Padded(std::to_string(c.sent), 8) + "  " + Padded(std::to_string(c.received), 8) + "  " +
           Padded(std::to_string(c.timeouts), 9) + "  " + std::to_string(c.discarded);
}

// 31 is three 9-column latency fields plus two 2-space gaps, so the set-aside seconds, with one
// decimal, land under SET ASIDE.
std::string RoundLine(const StationTally &station) {
    char aside[32];
    std::snprintf(aside, sizeof aside, "%.1f s", station.asideSeconds);
    return Padded(StationNumber(station.station), 7) + "  " + Padded(std::to_string(station.roundMs.Count()), 6) +
           "  " + Padded(LatencyColumns(station.roundMs), 31) + "  " + aside;
}

// null rather than zeros when there is no sample, so "none" is told apart from 0 ms.
nlohmann::ordered_json LatencyJson(const LatencyTally &latency) {
    if (latency.Count() == 0) {
        return nullptr;
    }
    return {{"min", latency.Min()}, {"median", latency.Median()}, {"max", latency.Max()}};
}

} // namespace

// The header line reads e.g. "poll ended (time up) after 1 round in 5.0 s", with "s" added for any
// count but 1; the name column starts at 3, the width of "TAG".
std::vector<std::string> SummaryLines(const PollSummary &summary) {
    char head[160];
    std::snprintf(head, sizeof head, "poll ended (%s) after %ld round%s in %.1f s", summary.ending.c_str(),
                  summary.rounds, summary.rounds == 1 ? "" : "s", summary.seconds);
    std::vector<std::string> lines = {head, "ITEM = RC_ITEM_ERROR, LINK = RC_LINK_ERROR,",
                                      "SKIPPED = RC_LINK_ERROR without a transfer (station set aside);",
                                      "MIN, MEDIAN, MAX: latency of the successful reads"};
    size_t nameWidth = 3;
    for (const TagTally &tag : summary.tags) {
        nameWidth = std::max(nameWidth, DisplayWidth(tag.name));
    }
    std::string columns = Padded("TAG", nameWidth) + "  " + Padded("READS", 5);
    for (const OutcomeName &name : OUTCOME_NAMES) {
        columns += std::string("  ") + name.column;
    }
    LatencyWidths widths = TagLatencyWidths(summary.tags);
    lines.push_back(columns + "  " + Padded("MIN", widths.min) + "  " + Padded("MEDIAN", widths.median) + "  MAX");
    for (const TagTally &tag : summary.tags) {
        lines.push_back(TagLine(tag, nameWidth, widths));
    }
    if (!summary.stations.empty()) {
        lines.push_back("gateway counters of each station's unit since the instance started:");
        lines.push_back("STATION  " + Padded("ADDRESS", 14) + "  SENT      RECEIVED  TIME-OUTS  DISCARDED");
        for (const StationTally &station : summary.stations) {
            lines.push_back(StationLine(station));
        }
        lines.push_back("round time of each station (a round's start to its last reading; rounds with a");
        lines.push_back("transfer) and its time set aside:");
        lines.push_back("STATION  ROUNDS  " + Padded("MIN", 9) + "  " + Padded("MEDIAN", 9) + "  " + Padded("MAX", 9) +
                        "  SET ASIDE");
        for (const StationTally &station : summary.stations) {
            lines.push_back(RoundLine(station));
        }
    }
    return lines;
}

// ordered_json keeps insertion order, so keys appear in the order set here.
nlohmann::ordered_json SummaryJson(const PollSummary &summary) {
    nlohmann::ordered_json tags = nlohmann::ordered_json::array();
    for (const TagTally &tag : summary.tags) {
        nlohmann::ordered_json entry = {{"tag", tag.name}, {"refused", tag.refused}, {"reads", tag.Reads()}};
        for (size_t i = 0; i < tag.outcomes.size(); ++i) {
            entry[NameOf(i).key] = tag.outcomes[i];
        }
        entry["latency_ms"] = LatencyJson(tag.latency);
        tags.push_back(entry);
    }
    nlohmann::ordered_json stations = nlohmann::ordered_json::array();
    for (const StationTally &station : summary.stations) {
        nlohmann::ordered_json entry = {{"station", station.station}, {"address", station.address}};
        if (station.counters) {
            entry["sent"] = station.counters->sent;
            entry["received"] = station.counters->received;
            entry["timeouts"] = station.counters->timeouts;
            entry["discarded"] = station.counters->discarded;
        }
        // Tells a script whether the four counter keys above are present for this station.
        entry["counters"] = station.counters.has_value();
        entry["rounds"] = station.roundMs.Count();
        entry["round_ms"] = LatencyJson(station.roundMs);
        entry["set_aside_s"] = station.asideSeconds;
        stations.push_back(entry);
    }
    return {{"rounds", summary.rounds},
            {"seconds", summary.seconds},
            {"ending", summary.ending},
            {"tags", tags},
            {"stations", stations}};
}

} // namespace kelomr
