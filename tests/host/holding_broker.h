// A tiny MQTT 3.1.1 server of the tests' own, for what a real broker will
// not do on demand: it accepts a client (CONNACK), grants its subscriptions
// (SUBACK) and answers its pings, but holds back the acknowledgement of every
// message the client publishes until the test lets it go, so the client's
// window of unacknowledged messages fills and stays full. It also hands the
// client as many messages as a test wants, each with QoS 1, and counts the
// client's acknowledgements of them: when they are all counted, the client
// has taken every one in. One client at a time, on a free loopback port.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/host/mqtt_broker.h"

class HoldingBroker {
  public:
    HoldingBroker();
    ~HoldingBroker();
    HoldingBroker(const HoldingBroker &) = delete;
    HoldingBroker &operator=(const HoldingBroker &) = delete;

    int Port() const { return port_; }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

    // Off (the start): nothing the client publishes is acknowledged. On: what
    // was held is acknowledged at once, and from then on everything.
    void Acknowledge(bool on);
    // Publishes each (topic, payload) to the client, QoS 1, not retained;
    // false when no client is connected.
    bool Deliver(const std::vector<std::pair<std::string, std::string>> &messages);
    // Breaks the client's connection, as a broker that went away would.
    void Drop();

    struct Seen {
        bool subscribed = false;
        std::vector<MqttMessage> published; // by the client, in order
        size_t held = 0;                    // of those, not acknowledged yet
        size_t clientAcks = 0;              // the client's acknowledgements of Deliver's messages
        size_t connections = 0;
    };
    // Waits until `done` holds for what was seen, up to `limit`; false
    // when it did not come.
    bool WaitUntil(const std::function<bool(const Seen &)> &done, std::chrono::milliseconds limit);
    Seen Snapshot();

  private:
    void Serve();
    bool Accept();
    bool ReadPacket();
    void Handle(uint8_t type, uint8_t flags, const std::string &body);
    void TakePublish(uint8_t flags, const std::string &body);
    void Send(const std::string &packet);

    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::string input_;
    std::mutex sendMutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Seen seen_;
    bool acknowledging_ = false;
    std::vector<uint16_t> heldIds_;
    uint16_t nextId_ = 0;
};
