#include "host/mqtt/mqtt_publisher.h"

#include <set>

#include "host/engine/clock_text.h"
#include "host/engine/value_format.h"

namespace kelomr {

namespace {

// Bits and timer flags as booleans, a text without the NUL bytes that pad
// it to the tag's length; the rest as poll's JSON has it.
nlohmann::ordered_json PayloadValue(Value value) {
    if (value.kind == Kind::BIT || value.kind == Kind::TS_STATUS) {
        return value.bits != 0;
    }
    if (value.kind == Kind::TEXT) {
        value.text.erase(value.text.find_last_not_of('\0') + 1);
    }
    return JsonValue(value);
}

nlohmann::ordered_json PayloadValue(const std::vector<Value> &values) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const Value &value : values) {
        array.push_back(PayloadValue(value));
    }
    return array;
}

} // namespace

nlohmann::ordered_json TagState(const PollEntry &entry) {
    nlohmann::ordered_json state;
    state["value"] = nullptr;
    if (ReadNow(entry)) {
        state["value"] = entry.tag.block ? PayloadValue(entry.shown) : PayloadValue(entry.shown.front());
    }
    state["result"] = ResultWord(entry);
    std::string problem = ProblemText(entry);
    if (!problem.empty()) {
        state["reason"] = problem;
    }
    return state;
}

std::string StationState(const std::vector<PollEntry> &entries, int station) {
    std::string down;
    bool answered = false;
    for (const PollEntry &entry : entries) {
        if (!entry.Usable() || entry.Station() != station) {
            continue;
        }
        bool failed = entry.state == RowState::DONE && entry.last.result == RC_LINK_ERROR;
        if (failed && down.empty()) {
            down = "down: " + entry.problem;
        }
        answered = answered || (entry.state == RowState::DONE && !failed);
    }
    return !down.empty() ? down : answered ? "ok" : "";
}

MqttPublisher::MqttPublisher(MqttLink &link, const Topics &topics, std::chrono::seconds republish,
                             const std::vector<PollEntry> &entries)
    : link_(link), topics_(topics), republish_(republish), entries_(entries) {}

void MqttPublisher::Row(const PollEntry &entry, WallTime time) {
    if (entry.Usable() && entry.state == RowState::PENDING) {
        return;
    }
    nlohmann::ordered_json message = TagState(entry);
    std::string state = JsonLine(message);
    message["time"] = UtcIsoTime(time);
    if (TransferredNow(entry)) {
        message["latency_ms"] = entry.last.latencyMs;
    }
    Offer(topics_.Value(entry.name), state, JsonLine(message));
    Flush();
}

void MqttPublisher::EndRound() {
    std::set<int> stations;
    for (const PollEntry &entry : entries_) {
        if (entry.Usable()) {
            stations.insert(entry.Station());
        }
    }
    for (int station : stations) {
        std::string state = StationState(entries_, station);
        if (!state.empty()) {
            Offer(topics_.Station(station), state, state);
        }
    }
    Flush();
}

void MqttPublisher::Offer(const std::string &topic, std::string state, std::string payload) {
    Topic &entry = topicsByName_[topic];
    bool wasDue = entry.due;
    entry.state = std::move(state);
    entry.payload = std::move(payload);
    entry.due = !entry.sent || entry.state != entry.sentState || Clock::now() - entry.sentAt >= republish_;
    due_ += entry.due && !wasDue ? 1 : 0;
    due_ -= !entry.due && wasDue ? 1 : 0;
}

bool MqttPublisher::Send(const std::string &topic, Topic &entry) {
    if (!link_.Publish(topic, entry.payload, true)) {
        return false;
    }
    entry.sentState = entry.state;
    entry.sentAt = Clock::now();
    entry.sent = true;
    entry.due = false;
    --due_;
    return true;
}

void MqttPublisher::Flush() {
    if (link_.TakeFreshConnection()) {
        for (auto &[topic, entry] : topicsByName_) {
            due_ += entry.due ? 0 : 1;
            entry.due = true;
        }
    }
    for (auto it = topicsByName_.begin(); due_ > 0 && it != topicsByName_.end(); ++it) {
        if (it->second.due && !Send(it->first, it->second)) {
            return; // the broker is away or busy: the rest waits, latest message each
        }
    }
}

} // namespace kelomr
