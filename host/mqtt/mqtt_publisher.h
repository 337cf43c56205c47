// The poll rows as retained MQTT messages: P/TAG with the typed value, its
// result, the reason of a failure, the time in UTC and the latency; each
// station's state on P/station/NN (ok, or down with the reason). A topic is
// published when what it says changes (its time aside), again every
// `republish`, and all of them again after the broker connection comes back.
// While the broker is away only the latest message of each topic is kept.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/cli/output/poll_output.h"
#include "host/cli/poll_loop.h"
#include "host/mqtt/mqtt_link.h"
#include "host/mqtt/mqtt_topics.h"

namespace kelomr {

// What a tag's message says, without its time and latency: `value` (null
// unless read now), `result` and, when there is one, `reason`.
nlohmann::ordered_json TagState(const PollEntry &entry);
// The station's state: "ok", "down: REASON", or empty when the round read
// none of its tags.
std::string StationState(const std::vector<PollEntry> &entries, int station);

class MqttPublisher : public PollOutput {
  public:
    MqttPublisher(MqttLink &link, const Topics &topics, std::chrono::seconds republish,
                  const std::vector<PollEntry> &entries);

    void BeginRound(int, WallTime) override {}
    void Row(const PollEntry &entry, WallTime time) override;
    void EndRound() override;
    // Sends what is due, everything after a fresh connection.
    void Flush();
    // Every topic's latest message was sent.
    bool Idle() const { return due_ == 0; }

  private:
    using Clock = std::chrono::steady_clock;
    struct Topic {
        std::string state;   // what it says, compared between rounds
        std::string payload; // the message itself
        std::string sentState;
        Clock::time_point sentAt;
        bool sent = false;
        bool due = false;
    };

    void Offer(const std::string &topic, std::string state, std::string payload);
    bool Send(const std::string &topic, Topic &entry);

    MqttLink &link_;
    Topics topics_;
    std::chrono::seconds republish_;
    const std::vector<PollEntry> &entries_;
    std::map<std::string, Topic> topicsByName_;
    size_t due_ = 0;
};

} // namespace kelomr
