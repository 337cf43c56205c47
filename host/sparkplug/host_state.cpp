/*
 * ParseHostState checks the size and parses the JSON without exceptions. It writes to *state only
 * when both fields pass, so a refused payload leaves it as it was.
 */
#include "host/sparkplug/host_state.h"

#include <nlohmann/json.hpp>

#include "host/engine/refusal.h"

namespace kelomr::sparkplug {

namespace {

// A STATE payload is some forty bytes; a large one is not read at all.
constexpr size_t MOST_STATE_BYTES = 4096;

} // namespace

bool ParseHostState(const std::string &payload, HostState *state, std::string *why) {
    // Checked before parsing, so a large payload is never parsed.
    if (payload.size() > MOST_STATE_BYTES) {
        return Refuse(why, "the STATE payload has " + std::to_string(payload.size()) + " bytes, more than the " +
                               std::to_string(MOST_STATE_BYTES) + " this node reads");
    }
    // With exceptions off, bad JSON comes back as discarded instead of thrown.
    const nlohmann::json json = nlohmann::json::parse(payload, nullptr, false);
    if (json.is_discarded()) {
        return Refuse(why, "the STATE payload is not JSON (a host of Sparkplug B 3.0 sends "
                           "{\"online\":true,\"timestamp\":MILLISECONDS})");
    }
    if (!json.is_object()) {
        return Refuse(why, "the STATE payload is not a JSON object");
    }
    const auto online = json.find("online");
    if (online == json.end() || !online->is_boolean()) {
        return Refuse(why, "the STATE payload has no boolean \"online\"");
    }
    const auto timestamp = json.find("timestamp");
    // Negative or fractional timestamps are refused, while a non-negative whole number parses as
    // unsigned.
    if (timestamp == json.end() || !timestamp->is_number_unsigned()) {
        return Refuse(why, "the STATE payload has no \"timestamp\" in whole milliseconds from 0 up");
    }
    state->online = online->get<bool>();
    state->timestamp = timestamp->get<uint64_t>();
    return true;
}

} // namespace kelomr::sparkplug
