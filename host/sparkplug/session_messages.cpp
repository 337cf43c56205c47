// The broker's side of the session: commands, the primary host's state,
// and this node's own death certificate.
#include "host/sparkplug/command_value.h"
#include "host/sparkplug/host_state.h"
#include "host/sparkplug/session.h"
#include "host/sparkplug/topic.h"

namespace kelomr::sparkplug {
namespace {

// The one metric this node takes by NCMD, under the same name its NBIRTH publishes.
constexpr const char *REBIRTH = "Node Control/Rebirth";

// Names a metric for the log: its name, else its alias, else a placeholder phrase.
std::string MetricLabel(const ReceivedMetric &metric) {
    if (metric.name) {
        return *metric.name;
    }
    return metric.alias ? "alias " + std::to_string(*metric.alias) : std::string("a metric without name or alias");
}

} // namespace

Actions Session::MessageArrived(const std::string &topic, const uint8_t *payload, size_t size) {
    Actions actions;
    const std::optional<Topic> parsed = ParseTopic(topic);
    // STATE topics are checked below without this test, because they carry a host rather than a
    // group and node.
    const bool ours = parsed && parsed->group == config_.group && parsed->node == config_.node;
    if (parsed && parsed->type == MessageType::STATE) {
        // A STATE payload is parsed as text.
        OnHostState(parsed->host, std::string(reinterpret_cast<const char *>(payload), size), &actions);
    } else if (ours && parsed->type == MessageType::NCMD) {
        OnNodeCommand(payload, size, &actions);
    } else if (ours && parsed->type == MessageType::DCMD) {
        OnDeviceCommand(parsed->device, payload, size, &actions);
    } else if (ours && parsed->type == MessageType::NDEATH) {
        OnNodeDeath(payload, size, &actions);
    } else {
        // Anything else is only logged, including commands for other nodes.
        Log(&actions, LogLevel::INFO, "a message on " + topic + " left alone: this node does not take it");
    }
    return actions;
}

void Session::OnHostState(const std::string &host, const std::string &payload, Actions *actions) {
    // Only the configured primary host counts; with none configured, every STATE is left alone.
    if (host != config_.primaryHost) {
        Log(actions, LogLevel::INFO,
            "the STATE of host " + host + " left alone: " +
                (config_.primaryHost.empty() ? "this node has no primary host"
                                             : "the primary host is " + config_.primaryHost));
        return;
    }
    HostState state;
    std::string why;
    if (!ParseHostState(payload, &state, &why)) {
        Log(actions, LogLevel::WARNING, "the STATE of host " + host + " left alone: " + why);
        return;
    }
    // A host's will carries the timestamp of its birth: an older state is
    // one the host has moved past, such as a will the broker delivers late.
    if (lastHostTimestamp_ && state.timestamp < *lastHostTimestamp_) {
        Log(actions, LogLevel::INFO,
            "an older STATE of host " + host + " left alone (timestamp " + std::to_string(state.timestamp) +
                ", before " + std::to_string(*lastHostTimestamp_) + ")");
        return;
    }
    // An equal timestamp is accepted and stays the newest seen.
    lastHostTimestamp_ = state.timestamp;
    // Only these two changes act. An online STATE while already ONLINE, or an offline one while
    // waiting, only records the timestamp.
    if (state.online && phase_ == Phase::WAITING_FOR_HOST) {
        Log(actions, LogLevel::INFO, "the primary host " + host + " is online");
        Births(actions);
    } else if (!state.online && phase_ == Phase::ONLINE) {
        Log(actions, LogLevel::WARNING,
            "the primary host " + host +
                " is offline: this node leaves the broker (NDEATH), connects again and waits for it");
        LeaveBroker(actions);
    }
}

void Session::OnNodeCommand(const uint8_t *payload, size_t size, Actions *actions) {
    // Commands count only while this node's births are out.
    if (phase_ != Phase::ONLINE) {
        Log(actions, LogLevel::INFO, "an NCMD before this node's births left alone");
        return;
    }
    ReceivedPayload command;
    std::string why;
    // A payload that fails to decode is refused whole: none of its metrics is acted on.
    if (!DecodePayload(payload, size, &command, &why)) {
        Log(actions, LogLevel::WARNING, "an NCMD refused: " + why + "; nothing done");
        return;
    }
    for (const ReceivedMetric &metric : command.metrics) {
        Value value;
        // An unnamed metric compares unequal to REBIRTH here, so it is refused too.
        if (metric.name != REBIRTH) {
            Log(actions, LogLevel::WARNING,
                "an NCMD for " + MetricLabel(metric) + " refused: this node carries out " + REBIRTH + " alone");
        } else if (!ValueAs(DataType::BOOLEAN, metric, &value, &why)) {
            Log(actions, LogLevel::WARNING, std::string("an NCMD for ") + REBIRTH + " refused: " + why);
        } else if (std::get<bool>(value)) {
            RequestRebirth(actions);
        }
    }
}

void Session::RequestRebirth(Actions *actions) {
    // While a rebirth is already pending, Tick will publish it; one more request adds nothing.
    if (rebirthPending_) {
        return;
    }
    // With births at 10000, a debounce of 5000 and now at 12000, wait is 3000, and the log says
    // the request came 2000 ms after the last births.
    const int64_t wait = lastBirthsSteady_ + config_.rebirthDebounceMs - clock_.SteadyMs();
    if (wait <= 0) {
        Log(actions, LogLevel::INFO, "a host asked for the births: publishing them again");
        Births(actions);
        return;
    }
    // Hosts that all ask at once get one set of births, and each of them
    // gets it.
    rebirthPending_ = true;
    Log(actions, LogLevel::INFO,
        "a host asked for the births " + std::to_string(config_.rebirthDebounceMs - wait) +
            " ms after the last ones: publishing them again in " + std::to_string(wait) + " ms");
}

void Session::OnNodeDeath(const uint8_t *payload, size_t size, Actions *actions) {
    ReceivedPayload death;
    std::string why;
    if (!DecodePayload(payload, size, &death, &why)) {
        Log(actions, LogLevel::INFO, "an NDEATH of this node left alone: " + why);
        return;
    }
    for (const ReceivedMetric &metric : death.metrics) {
        Value bdSeq;
        // The first bdSeq metric with an Int64 value decides; the loop returns after it, so later
        // metrics are ignored.
        if (metric.name != "bdSeq" || !ValueAs(DataType::INT64, metric, &bdSeq, &why)) {
            continue;
        }
        // A will of an earlier connection carries another number; the
        // broker may deliver it late and it says nothing of this one.
        if (phase_ == Phase::ONLINE && std::get<int64_t>(bdSeq) == bdSeq_) {
            Log(actions, LogLevel::WARNING,
                "the broker published this node's death (bdSeq " + std::to_string(bdSeq_) +
                    ") while it is connected: publishing the births again");
            Births(actions);
        }
        return;
    }
}

void Session::OnDeviceCommand(const std::string &device, const uint8_t *payload, size_t size, Actions *actions) {
    const std::optional<size_t> index = FindDevice(device, "a DCMD", actions);
    if (!index) {
        return;
    }
    // Writes need both this node's births and this device's DBIRTH out, so the host knows the
    // metric it addresses.
    if (phase_ != Phase::ONLINE || !devices_[*index].born) {
        Log(actions, LogLevel::WARNING,
            "a DCMD for device " + device + " refused: its DBIRTH is not out (" +
                (devices_[*index].up ? "this node's births are not out" : "the device is down") + "); nothing written");
        return;
    }
    ReceivedPayload command;
    std::string why;
    if (!DecodePayload(payload, size, &command, &why)) {
        Log(actions, LogLevel::WARNING, "a DCMD for device " + device + " refused: " + why + "; nothing written");
        return;
    }
    // Each metric is handled on its own: one refused metric does not stop the others from being
    // written.
    for (const ReceivedMetric &metric : command.metrics) {
        WriteMetric(*index, metric, actions);
    }
}

std::optional<size_t> Session::FindCommanded(size_t device, const ReceivedMetric &metric, std::string *why) const {
    const DeviceState &state = devices_[device];
    const std::string &id = config_.devices[device].id;
    std::optional<size_t> byName;
    // A metric may carry a name, an alias or both; when both are given, they must name the same
    // metric.
    if (metric.name) {
        const auto found = state.byName.find(*metric.name);
        if (found == state.byName.end()) {
            *why = "device " + id + " has no metric " + *metric.name;
            return std::nullopt;
        }
        byName = found->second;
    }
    // Without an alias the name alone decides, and a metric with neither is refused.
    if (!metric.alias) {
        if (!byName) {
            *why = "the metric has neither name nor alias";
        }
        return byName;
    }
    const uint64_t alias = *metric.alias;
    // With firstAlias 4 and 2 metrics, aliases 4 and 5 are accepted and 6 is refused. An alias
    // below firstAlias is refused before the subtraction, so it cannot wrap. With aliases off,
    // every alias is refused, even when the name matches.
    if (!config_.aliases || alias < state.firstAlias || alias - state.firstAlias >= state.metrics.size()) {
        *why = "device " + id + " has no metric of alias " + std::to_string(alias);
        return std::nullopt;
    }
    const size_t byAlias = static_cast<size_t>(alias - state.firstAlias);
    if (byName && *byName != byAlias) {
        *why = "its name " + *metric.name + " and its alias " + std::to_string(alias) + " are two metrics";
        return std::nullopt;
    }
    return byAlias;
}

void Session::WriteMetric(size_t device, const ReceivedMetric &metric, Actions *actions) {
    const std::string &id = config_.devices[device].id;
    std::string why;
    const std::optional<size_t> index = FindCommanded(device, metric, &why);
    if (!index) {
        Log(actions, LogLevel::WARNING,
            "a DCMD for device " + id + " " + MetricLabel(metric) + " refused: " + why + "; nothing written");
        return;
    }
    const MetricConfig &config = config_.devices[device].metrics[*index];
    const std::string label = "device " + id + " metric " + config.name;
    Value value;
    // The configured readOnly text, when present, becomes the reason the host's write is refused.
    if (!config.writable) {
        why = config.readOnly.empty() ? "it is not writable" : config.readOnly;
    } else if (ValueAs(config.type, metric, &value, &why)) {
        // The request leaves the metric's state alone: the device's answer comes back as readings
        // or as WriteFailed.
        actions->push_back(WriteRequest{id, config.name, config.type, value});
        Log(actions, LogLevel::INFO, "a DCMD writes " + ValueText(value) + " to " + label);
        return;
    }
    // A host that shows the value it asked for sees the real one again.
    devices_[device].metrics[*index].forceNext = true;
    Log(actions, LogLevel::WARNING, "a DCMD for " + label + " refused: " + why + "; nothing written");
}

} // namespace kelomr::sparkplug
