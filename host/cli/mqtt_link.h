// The connection to an MQTT broker, on a network thread of its own: it
// connects, keeps the connection, reconnects with a growing pause when the
// broker goes away, and takes in write requests (P/TAG/set). The poll thread
// publishes through it and takes what arrived between reads.
//
// Nothing here grows without bound: publishing is refused (false) while the
// broker is away or while too many messages wait for their acknowledgement,
// so the caller keeps only its latest value per topic; write requests beyond
// the queue's room are refused at once on P/TAG/set/result.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/cli/mqtt_topics.h"

struct mosquitto;
struct mosquitto_message;

namespace kelomr {

struct BrokerLogin {
    BrokerAddress broker;
    std::string cafile; // mqtts: the CA certificates; empty: the system's
    std::string username;
    std::string password;
    std::string clientId;
};

// A write request as it arrived.
struct SetMessage {
    std::string tag;
    std::string payload;
    bool retained = false; // delivered from the broker's store, not sent now
};

class MqttLink {
  public:
    static constexpr size_t SET_QUEUE_ROOM = 64;
    static constexpr size_t LARGEST_SET_PAYLOAD = 4096;

    // Starts connecting (the first attempt may still fail: the link keeps
    // trying). Null with the reason when the settings cannot work at all.
    static std::unique_ptr<MqttLink> Open(const BrokerLogin &login, const Topics &topics, size_t publishWindow,
                                          std::string *error);
    ~MqttLink();
    MqttLink(const MqttLink &) = delete;
    MqttLink &operator=(const MqttLink &) = delete;

    // Retained or not, QoS 1; false when it cannot go out now.
    bool Publish(const std::string &topic, const std::string &payload, bool retain);
    bool Connected() const { return connected_; }
    // True once after each connection the broker accepted: the moment to
    // publish every topic's latest state again.
    bool TakeFreshConnection();
    std::vector<SetMessage> TakeSets();
    // What happened to the connection, in words, since the last call.
    std::vector<std::string> TakeNotices();
    // Publishes `offline` on the status topic, waits up to `wait` for the
    // broker to take it, disconnects (only then cleanly, so that otherwise
    // the last will says offline) and ends the network thread.
    void Close(const std::string &offline, std::chrono::milliseconds wait);

  private:
    MqttLink(const BrokerLogin &login, const Topics &topics, size_t publishWindow);
    bool Configure(std::string *error);
    void Run();
    void Notice(const std::string &text);
    bool SendCounted(const std::string &topic, const std::string &payload, bool retain, int *mid);
    void WaitBeforeRetry(std::chrono::seconds pause);

    static void OnConnect(mosquitto *mosq, void *self, int code);
    static void OnDisconnect(mosquitto *mosq, void *self, int code);
    static void OnPublish(mosquitto *mosq, void *self, int mid);
    static void OnMessage(mosquitto *mosq, void *self, const mosquitto_message *message);
    void TakeSet(const std::string &tag, const mosquitto_message &message);

    BrokerLogin login_;
    Topics topics_;
    size_t publishWindow_;
    std::string where_; // host:port, for the notices
    mosquitto *mosq_ = nullptr;
    std::thread thread_;

    std::atomic<bool> connected_{false};
    std::atomic<long> unacknowledged_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool abandon_ = false; // stop without a clean disconnect
    bool fresh_ = false;
    bool acceptedSinceRetry_ = false;
    int lastMid_ = -1;
    int acknowledgedMid_ = -1;
    std::string lastTrouble_;
    std::deque<SetMessage> sets_;
    std::deque<std::string> notices_;
};

} // namespace kelomr
