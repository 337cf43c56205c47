/*
 * Formats the context of a driver text and folds repeated texts into counted ones.
 */
#include "host/engine/log_listener.h"

#include <algorithm>
#include <cstdio>

namespace kelomr {

std::string ContextText(const LogContext &context) {
    if (context.station <= 0) {
        return {};
    }
    char station[24];
    // %02d pads the station to two digits, so station 2 prints as "station 02"; larger numbers
    // print in full.
    std::snprintf(station, sizeof station, "station %02d", context.station);
    return context.tag.empty() ? station : std::string(station) + " " + context.tag;
}

std::string Counted(const std::string &text, int count) {
    return count > 1 ? text + " (" + std::to_string(count) + " times)" : text;
}

// Keeps first-seen order and finds repeats by linear search: A, B, A gives "A (2 times)" and then
// "B".
std::vector<std::string> FoldRepeats(const std::vector<std::string> &texts) {
    std::vector<std::string> distinct;
    std::vector<int> counts;
    for (const std::string &text : texts) {
        auto found = std::find(distinct.begin(), distinct.end(), text);
        if (found != distinct.end()) {
            ++counts[static_cast<size_t>(found - distinct.begin())];
        } else {
            distinct.push_back(text);
            counts.push_back(1);
        }
    }
    for (size_t i = 0; i < distinct.size(); ++i) {
        distinct[i] = Counted(distinct[i], counts[i]);
    }
    return distinct;
}

} // namespace kelomr
