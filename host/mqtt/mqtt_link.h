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

#include "host/engine/clock.h"
#include "host/mqtt/broker_login.h"
#include "host/mqtt/connector_link.h"
#include "host/mqtt/mqtt_result_queue.h"
#include "host/mqtt/mqtt_topics.h"

struct mosquitto;
struct mosquitto_message;

namespace kelomr {

class MqttLink : public ConnectorLink {
  public:
    static constexpr size_t SET_QUEUE_ROOM = 64;
    // Results waiting for the window, the places kept for the sets in hand
    // included: a few hundred kilobytes at most.
    static constexpr size_t RESULT_ROOM = 4096;
    static constexpr size_t LARGEST_SET_PAYLOAD = 4096;

    // Starts connecting (the first attempt may still fail: the link keeps
    // trying, its pauses timed by `clock`). Null with the reason when the
    // settings cannot work at all.
    static std::unique_ptr<MqttLink> Open(const BrokerLogin &login, const Topics &topics, size_t publishWindow,
                                          std::string *error, const Clock &clock = TheSystemClock());
    ~MqttLink() override;
    MqttLink(const MqttLink &) = delete;
    MqttLink &operator=(const MqttLink &) = delete;

    // The status and the set results that wait go out before a value.
    bool Publish(const std::string &topic, const std::string &payload, bool retain) override;
    bool Connected() const { return connected_; }
    // Whether the broker accepted a connection at least once.
    bool EverConnected() const { return everConnected_; }
    bool TakeFreshConnection() override;
    std::vector<SetMessage> TakeSets() override;
    // The request's place in the result queue was kept when it was taken.
    void Answer(const std::string &tag, const std::string &payload) override;
    void StopTakingSets() override;
    size_t LostResults() override;
    bool Settled() override;
    // Returns when the broker acknowledged a message or the connection
    // changed, or after `wait`.
    void WaitForChange(std::chrono::milliseconds wait) override;
    std::vector<std::string> TakeNotices() override;
    // Publishes `offline` on the status topic, waits up to `wait` for the
    // broker to take it, disconnects (only then cleanly, so that otherwise
    // the last will says offline) and ends the network thread. Set results
    // not sent by then count as lost.
    void Close(const std::string &offline, std::chrono::milliseconds wait) override;

  private:
    MqttLink(const BrokerLogin &login, const Topics &topics, size_t publishWindow, const Clock &clock);
    bool Configure(std::string *error);
    void Run();
    void Notice(const std::string &text);
    bool SendCounted(const std::string &topic, const std::string &payload, bool retain, int *mid);
    // Sends the status when due, then the waiting results, while the window
    // has room; the second form with sendMutex_ already held.
    void SendWaiting();
    void SendWaitingHeld();
    std::string StatusText() const; // with mutex_ held
    // Until the clock says `nextTry`, or a stop.
    void WaitUntil(SteadyTime nextTry);

    static void OnConnect(mosquitto *mosq, void *self, int code);
    static void OnDisconnect(mosquitto *mosq, void *self, int code);
    static void OnPublish(mosquitto *mosq, void *self, int mid);
    static void OnMessage(mosquitto *mosq, void *self, const mosquitto_message *message);
    void TakeSet(const std::string &tag, const mosquitto_message &message);

    BrokerLogin login_;
    Topics topics_;
    size_t publishWindow_;
    const Clock &clock_;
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
