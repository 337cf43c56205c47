// A real mosquitto broker for tests, on a free loopback port with its own
// configuration, and a subscriber that records what it receives so a test
// can wait, with a deadline, for the message it expects.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/host/child_run.h"

struct mosquitto;

// A program of the mosquitto packages (mosquitto, mosquitto_passwd) from
// PATH or the sbin folders; empty when it is not installed.
std::string MosquittoProgram(const std::string &name = "mosquitto");

class MosquittoBroker {
  public:
    // `settings`: configuration lines for the listener on Port(), such as
    // password_file; `second`, when not empty, those of a second listener
    // on SecondPort(), such as TLS certificates. `logAll`: everything the
    // broker does (each CONNECT with its flags, each PUBLISH) goes to
    // LogFile(), across restarts.
    explicit MosquittoBroker(const std::string &folder, const std::string &settings = "allow_anonymous true\n",
                             const std::string &second = "", bool logAll = false);
    ~MosquittoBroker();

    // False with the broker's output when it does not listen within 5 s.
    bool Start(std::string *why);
    void Stop();
    int Port() const { return port_; }
    int SecondPort() const { return secondPort_; }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
    std::string LogFile() const { return folder_ + "/mosquitto.log"; }

  private:
    std::string folder_;
    std::string configFile_;
    int port_;
    int secondPort_ = 0;
    std::unique_ptr<ChildRun> process_;
};

// openssl in `folder`: a certificate authority ca.crt, a server certificate
// for 127.0.0.1 it signed (server.crt, server.key), and an authority of no
// relation, other.crt. False with the reason when openssl fails.
bool MakeCertificates(const std::string &folder, std::string *why);

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
    nlohmann::json Json() const { return nlohmann::json::parse(payload, nullptr, false); }
};

class MqttWatcher {
  public:
    MqttWatcher(int port, const std::string &topicFilter, const std::string &username = "",
                const std::string &password = "");
    ~MqttWatcher();

    // The first message since `from` (an index into the record) that
    // satisfies `wanted`, waiting up to `limit`; nothing when none came.
    std::optional<MqttMessage> WaitFor(const std::function<bool(const MqttMessage &)> &wanted,
                                       std::chrono::milliseconds limit, size_t from = 0);
    // The next message on `topic` whose payload satisfies `wanted`.
    std::optional<MqttMessage> WaitOn(const std::string &topic, const std::function<bool(const std::string &)> &wanted,
                                      std::chrono::milliseconds limit, size_t from = 0);
    size_t Count();
    // Every message received so far, in the order they came.
    std::vector<MqttMessage> Messages();
    void Publish(const std::string &topic, const std::string &payload, bool retain = false);

  private:
    static void OnConnect(mosquitto *, void *self, int code);
    static void OnMessage(mosquitto *, void *self, const struct mosquitto_message *message);
    static void OnSubscribe(mosquitto *, void *self, int mid, int count, const int *granted);

    mosquitto *mosq_ = nullptr;
    std::string filter_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<MqttMessage> messages_;
    bool subscribed_ = false;
};
