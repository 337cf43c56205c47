// The engine's readings as retained MQTT messages: P/TAG with the typed
// value, its result, the reason of a failure, the time in UTC and the
// latency; each station's state on P/station/NN (ok, or down with the
// reason). A topic is published when what it says changes (its time aside,
// and a set-aside station's countdown to its next try), again every
// `republish`, and all of them again after the broker connection comes back.
// While the broker is away only the latest message of each topic is kept.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/engine/clock.h"
#include "host/engine/engine_event.h"
#include "host/engine/polled_tag.h"
#include "host/mqtt/connector_link.h"
#include "host/mqtt/mqtt_topics.h"

namespace kelomr {

// What the publisher keeps of a tag between its readings. A unit of the
// tag's would go into its message (TagState), a deadband into what counts
// as a change (the state compared in MqttPublisher::TakeReading).
struct PublishedTag {
    std::string name; // its topic level below the prefix
    int station = 0;
    bool block = false;
    int checkResult = RC_OK;
    std::string refusal; // why the check refused it
    bool read = false;   // a reading came
    Reading last;

    bool Usable() const { return checkResult == RC_OK; }
};

PublishedTag PublishedTagOf(const PolledTag &tag);

// Why the tag's last reading failed, or what is odd about its values.
// `steady` leaves out a set-aside station's countdown to its next try, so
// that what the reason says stays the same while the station stays down.
std::string TagProblem(const PublishedTag &tag, bool steady = false);
// What the tag's message says, without its time and latency: `value` (null
// unless read now), `result` and, when there is one, `reason`.
nlohmann::ordered_json TagState(const PublishedTag &tag, bool steady = false);
// The station's state: "ok", "down: REASON", or empty before any of its
// tags was read.
std::string StationState(const std::vector<PublishedTag> &tags, int station);

class MqttPublisher {
  public:
    MqttPublisher(ConnectorLink &link, const Topics &topics, Duration republish, const Clock &clock);

    // The engine's tags, checked: a refused tag's message is offered now.
    void SetTags(const std::vector<PolledTag> &tags);
    // A reading is offered at once, the stations' states at a round's end;
    // the other events say nothing new to the broker.
    void Take(const Event &event);
    // Sends what is due, everything after a fresh connection.
    void Flush();
    // Every topic's latest message was sent.
    bool Idle() const { return due_ == 0; }
    const std::vector<PublishedTag> &Tags() const { return tags_; }

  private:
    struct Topic {
        std::string state;   // what it says, compared between readings
        std::string payload; // the message itself
        std::string sentState;
        SteadyTime sentAt{};
        bool sent = false;
        bool due = false;
    };

    void TakeReading(const Reading &reading);
    void OfferStations();
    void Offer(const std::string &topic, std::string state, std::string payload);
    bool Send(const std::string &topic, Topic &entry);

    ConnectorLink &link_;
    Topics topics_;
    Duration republish_;
    const Clock &clock_;
    std::vector<PublishedTag> tags_;
    std::set<int> stations_; // of the usable tags
    std::map<std::string, Topic> topicsByName_;
    size_t due_ = 0;
};

} // namespace kelomr
