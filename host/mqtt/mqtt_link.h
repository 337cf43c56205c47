// The connection to an MQTT broker, on a network thread of its own: it
// connects, keeps the connection, reconnects with a growing pause when the
// broker goes away, and takes in write requests (P/TAG/set). The poll thread
// publishes through it, takes what arrived between reads and hands back
// each request's result.
//
// Nothing here grows without bound. Every message sent counts in a window
// until the broker acknowledges it, whatever the connection did meanwhile
// (the client library sends the unacknowledged ones again after a
// reconnect), and no more are handed to the library than the window holds.
// Publishing values is refused (false) while the window is full, so the
// caller keeps only its latest value per topic. Set results wait their turn
// in a bounded queue, ahead of values; write requests beyond the set queue's
// room are refused at once, and a result that finds no room in the queue is
// counted as lost, on the status topic and for the log.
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

#include "host/mqtt/broker_login.h"
#include "host/mqtt/mqtt_result_queue.h"
#include "host/mqtt/mqtt_topics.h"

struct mosquitto;
struct mosquitto_message;

namespace kelomr {

// A write request as it arrived.
struct SetMessage {
    std::string tag;
    std::string payload;
    bool retained = false; // delivered from the broker's store, not sent now
};

class MqttLink {
  public:
    static constexpr size_t SET_QUEUE_ROOM = 64;
    // Results waiting for the window, the places kept for the sets in hand
    // included: a few hundred kilobytes at most.
    static constexpr size_t RESULT_ROOM = 4096;
    static constexpr size_t LARGEST_SET_PAYLOAD = 4096;

    // Starts connecting (the first attempt may still fail: the link keeps
    // trying). Null with the reason when the settings cannot work at all.
    static std::unique_ptr<MqttLink> Open(const BrokerLogin &login, const Topics &topics, size_t publishWindow,
                                          std::string *error);
    ~MqttLink();
    MqttLink(const MqttLink &) = delete;
    MqttLink &operator=(const MqttLink &) = delete;

    // Retained or not, QoS 1; false when it cannot go out now. The status
    // and the set results that wait go first.
    bool Publish(const std::string &topic, const std::string &payload, bool retain);
    bool Connected() const { return connected_; }
    // Whether the broker accepted a connection at least once.
    bool EverConnected() const { return everConnected_; }
    // True once after each connection the broker accepted: the moment to
    // publish every topic's latest state again.
    bool TakeFreshConnection();
    std::vector<SetMessage> TakeSets();
    // The result of a request that TakeSets gave; its place was kept.
    void Answer(const std::string &tag, const std::string &payload);
    // From now on requests are refused at once: the connector is stopping.
    void StopTakingSets();
    // Set results that found no room and were lost.
    size_t LostResults();
    // Connected, and nothing waits: no request, no result, no status, and
    // the broker acknowledged every message.
    bool Settled();
    // Returns when the broker acknowledged a message or the connection
    // changed, or after `wait`.
    void WaitForChange(std::chrono::milliseconds wait);
    // What happened to the connection, in words, since the last call.
    std::vector<std::string> TakeNotices();
    // Publishes `offline` on the status topic, waits up to `wait` for the
    // broker to take it, disconnects (only then cleanly, so that otherwise
    // the last will says offline) and ends the network thread. Set results
    // not sent by then count as lost.
    void Close(const std::string &offline, std::chrono::milliseconds wait);

  private:
    MqttLink(const BrokerLogin &login, const Topics &topics, size_t publishWindow);
    bool Configure(std::string *error);
    void Run();
    void Notice(const std::string &text);
    bool SendCounted(const std::string &topic, const std::string &payload, bool retain, int *mid);
    // Sends the status when due, then the waiting results, while the window
    // has room; the second form with sendMutex_ already held.
    void SendWaiting();
    void SendWaitingHeld();
    std::string StatusText() const; // with mutex_ held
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
    std::atomic<bool> everConnected_{false};
    std::atomic<long> unacknowledged_{0};
    // Held while a message is chosen and handed to the library, so the
    // window is never overrun and results leave in their order; never taken
    // in a callback of the library.
    std::mutex sendMutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool abandon_ = false; // stop without a clean disconnect
    bool fresh_ = false;
    bool acceptedSinceRetry_ = false;
    bool statusDue_ = false;
    bool closing_ = false;
    int acknowledgedMid_ = -1; // the latest
    bool sealed_ = false;      // offline was sent: nothing more goes out
    std::string lastTrouble_;
    std::deque<SetMessage> sets_;
    ResultQueue results_{RESULT_ROOM};
    std::deque<std::string> notices_;
};

} // namespace kelomr
