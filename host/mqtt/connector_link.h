// What the MQTT connector needs of its broker connection: messages
// published within a bounded window, the write requests that arrived and
// one result for each, and what happened to the connection in words.
// MqttLink is the one on libmosquitto; tests hand in their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace kelomr {

// A write request as it arrived.
struct SetMessage {
    std::string tag;
    std::string payload;
    bool retained = false; // delivered from the broker's store, not sent now
};

class ConnectorLink {
  public:
    virtual ~ConnectorLink() = default;

    // Retained or not, QoS 1; false when it cannot go out now (the broker
    // is away or has not acknowledged enough of what was sent).
    virtual bool Publish(const std::string &topic, const std::string &payload, bool retain) = 0;
    // True once after each connection the broker accepted: the moment to
    // publish every topic's latest state again.
    virtual bool TakeFreshConnection() = 0;
    virtual std::vector<SetMessage> TakeSets() = 0;
    // The result of a request that TakeSets gave: exactly one for each.
    virtual void Answer(const std::string &tag, const std::string &payload) = 0;
    // From now on requests are refused at once: the connector is stopping.
    virtual void StopTakingSets() = 0;
    // Set results that found no room and were lost.
    virtual size_t LostResults() = 0;
    // Connected, and nothing waits: no request, no result, no status, and
    // the broker acknowledged every message.
    virtual bool Settled() = 0;
    // Returns when something changed for the link, or after `wait`.
    virtual void WaitForChange(std::chrono::milliseconds wait) = 0;
    // What happened to the connection, in words, since the last call.
    virtual std::vector<std::string> TakeNotices() = 0;
    // Publishes `offline` as the status, waits up to `wait` for the broker
    // to take it and disconnects.
    virtual void Close(const std::string &offline, std::chrono::milliseconds wait) = 0;
};

} // namespace kelomr
