/*
 * Turns the engine's tags and readings into retained MQTT messages sent through a ConnectorLink.
 * Each topic keeps an entry in topicsByName_ with its latest payload, the state text it is judged
 * by, and what was last sent. Offer marks an entry due when it was never sent, its state or typed
 * value changed beyond the deadband, or republish_ has passed; due_ counts the due entries. Flush
 * walks the entries in topic order and stops at the link's first refusal, so only the latest
 * message of each topic waits. SetTags comes first, since TakeReading indexes tags_ by the
 * reading's tag number.
 */
#include "host/mqtt/mqtt_publisher.h"

#include "host/engine/clock_text.h"
#include "host/engine/result_text.h"
#include "host/engine/value_format.h"

namespace kelomr {

namespace {

// Bits and timer flags as booleans, a text without the NUL bytes that pad
// it to the tag's length; the rest as poll's JSON has it.
nlohmann::ordered_json PayloadValue(Value value) {
    // Bits and timer status go out as true or false rather than as numbers.
    if (value.kind == Kind::BIT || value.kind == Kind::TS_STATUS) {
        return value.bits != 0;
    }
    if (value.kind == Kind::TEXT) {
        // A text abc followed by five NUL bytes becomes abc; an all-NUL text becomes empty, since
        // npos plus one is 0.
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

// A value is shown only for a usable, read tag whose last reading succeeded with values and, for a
// typed tag, brought its typed value.
bool ReadNow(const PublishedTag &tag) {
    return tag.Usable() && tag.read && tag.last.result == RC_OK && !tag.last.values.empty() &&
           (!tag.typed || tag.last.typed);
}

nlohmann::ordered_json ValueNow(const PublishedTag &tag) {
    if (tag.typed) {
        return ValueJson(*tag.last.typed);
    }
    // A block goes out as an array; otherwise only the first value.
    return tag.block ? PayloadValue(tag.last.values) : PayloadValue(tag.last.values.front());
}

// Only a link error counts toward a station being down; other failures still count as an answer in
// StationState.
bool FailedOnTheLink(const PublishedTag &tag) {
    return tag.Usable() && tag.read && tag.last.result == RC_LINK_ERROR;
}

} // namespace

PublishedTag PublishedTagOf(const PolledTag &tag) {
    PublishedTag published;
    published.name = tag.wanted.name;
    published.station = tag.Station();
    published.block = tag.tag.block;
    published.checkResult = tag.checkResult;
    published.refusal = tag.refusal;
    if (const ResolvedTag *row = tag.Typed()) {
        published.typed = true;
        published.unit = row->row.unit;
        published.deadband = row->row.deadband;
    }
    return published;
}

// A refused tag gives its check's headline and refusal, an unread tag nothing, and a good reading
// only warnings about its values.
std::string TagProblem(const PublishedTag &tag, bool steady) {
    if (!tag.Usable()) {
        return FailureHeadline(tag.name, tag.checkResult) + ": " + tag.refusal;
    }
    if (!tag.read) {
        return "";
    }
    if (tag.last.result == RC_OK) {
        return ValueWarnings(tag.last.values, tag.block);
    }
    std::vector<std::string> explanation = tag.last.explanation;
    // A reading of a station set aside says first since when it is down and
    // how long until its next try, then why.
    if (steady && !tag.last.transferred && !explanation.empty()) {
        // Dropping the first line, the countdown, keeps the reason the same between rounds, so the
        // publisher sees no change.
        explanation.erase(explanation.begin());
    }
    return FailureText(tag.name, tag.last.result, explanation);
}

nlohmann::ordered_json TagState(const PublishedTag &tag, bool steady) {
    nlohmann::ordered_json state;
    // Present even when not read now, as null, so a subscriber finds the key either way.
    state["value"] = nullptr;
    if (ReadNow(tag)) {
        state["value"] = ValueNow(tag);
    }
    if (!tag.unit.empty()) {
        state["unit"] = tag.unit;
    }
    // A refused tag has no reading, so its check result is shown.
    state["result"] = ResultName(tag.Usable() ? tag.last.result : tag.checkResult);
    std::string problem = TagProblem(tag, steady);
    if (!problem.empty()) {
        state["reason"] = problem;
    }
    return state;
}

// The first link failure among the station's read tags gives the reason: tag A answering and B
// failing on the link give down with B's reason; ok needs one answer and no link failure.
std::string StationState(const std::vector<PublishedTag> &tags, int station) {
    std::string down;
    bool answered = false;
    for (const PublishedTag &tag : tags) {
        if (!tag.Usable() || !tag.read || tag.station != station) {
            continue;
        }
        bool failed = FailedOnTheLink(tag);
        if (failed && down.empty()) {
            down = "down: " + TagProblem(tag, true);
        }
        answered = answered || !failed;
    }
    return !down.empty() ? down : answered ? "ok" : "";
}

MqttPublisher::MqttPublisher(ConnectorLink &link, const Topics &topics, Duration republish, const Clock &clock)
    : link_(link), topics_(topics), republish_(republish), clock_(clock) {}

// Refused tags are offered once here, since no reading will come for them.
void MqttPublisher::SetTags(const std::vector<PolledTag> &tags) {
    tags_.clear();
    stations_.clear();
    for (const PolledTag &polled : tags) {
        tags_.push_back(PublishedTagOf(polled));
        const PublishedTag &tag = tags_.back();
        if (tag.Usable()) {
            stations_.insert(tag.station);
            continue;
        }
        nlohmann::ordered_json message = TagState(tag);
        std::string state = JsonLine(message);
        // The time is added only after the state text was taken, so a new time alone never counts
        // as a change.
        message["time"] = UtcIsoTime(clock_.WallNow());
        Offer(topics_.Value(tag.name), state, JsonLine(message));
    }
    Flush();
}

void MqttPublisher::Take(const Event &event) {
    switch (event.kind) {
    case EventKind::READING:
        TakeReading(event.reading);
        break;
    case EventKind::ROUND_END:
        OfferStations();
        break;
    default:
        return;
    }
    Flush();
}

void MqttPublisher::TakeReading(const Reading &reading) {
    // A reading for a tag number beyond tags_ is dropped.
    if (reading.tag >= tags_.size()) {
        return;
    }
    PublishedTag &tag = tags_[reading.tag];
    tag.read = true;
    tag.last = reading;
    nlohmann::ordered_json message = TagState(tag);
    message["time"] = UtcIsoTime(reading.time);
    if (reading.transferred) {
        message["latency_ms"] = reading.latencyMs;
    }
    // Changes are judged by the steady state, without the countdown, while message carries the
    // full reason, time and latency.
    nlohmann::ordered_json state = TagState(tag, true);
    std::optional<TypedValue> value;
    if (tag.typed && ReadNow(tag)) {
        // A row's value is compared through its deadband, not as text.
        value = tag.last.typed;
        // The typed value leaves the compared text and is compared by MovedBeyond through the
        // deadband instead.
        state.erase("value");
    }
    Offer(topics_.Value(tag.name), JsonLine(state), JsonLine(message), value, tag.deadband);
}

void MqttPublisher::OfferStations() {
    for (int station : stations_) {
        std::string state = StationState(tags_, station);
        if (!state.empty()) {
            Offer(topics_.Station(station), state, state);
        }
    }
}

// A different state text, or a value appearing or vanishing, is a change; otherwise values compare
// through the deadband.
bool MqttPublisher::Changed(const Topic &entry) const {
    if (entry.state != entry.sentState || entry.value.has_value() != entry.sentValue.has_value()) {
        return true;
    }
    return entry.value && MovedBeyond(*entry.sentValue, *entry.value, entry.deadband);
}

void MqttPublisher::Offer(const std::string &topic, std::string state, std::string payload,
                          std::optional<TypedValue> value, double deadband) {
    Topic &entry = topicsByName_[topic];
    bool wasDue = entry.due;
    entry.state = std::move(state);
    entry.payload = std::move(payload);
    entry.value = std::move(value);
    entry.deadband = deadband;
    // With republish at 60 s, an unchanged topic sent 61 s ago is due again; one sent 10 s ago is
    // not.
    entry.due = !entry.sent || Changed(entry) || clock_.Now() - entry.sentAt >= republish_;
    // due_ moves only when the flag flips, so offering an already due topic again does not count
    // it twice.
    due_ += entry.due && !wasDue ? 1 : 0;
    due_ -= !entry.due && wasDue ? 1 : 0;
}

bool MqttPublisher::Send(const std::string &topic, Topic &entry) {
    if (!link_.Publish(topic, entry.payload, true)) {
        return false;
    }
    entry.sentState = entry.state;
    entry.sentValue = entry.value;
    entry.sentAt = clock_.Now();
    entry.sent = true;
    entry.due = false;
    --due_;
    return true;
}

// A fresh connection marks every topic due, counting only those not due already.
void MqttPublisher::Flush() {
    if (link_.TakeFreshConnection()) {
        for (auto &[topic, entry] : topicsByName_) {
            due_ += entry.due ? 0 : 1;
            entry.due = true;
        }
    }
    // due_ ends the walk once every due topic was sent.
    for (auto it = topicsByName_.begin(); due_ > 0 && it != topicsByName_.end(); ++it) {
        if (it->second.due && !Send(it->first, it->second)) {
            return; // the broker is away or busy: the rest waits, latest message each
        }
    }
}

} // namespace kelomr
