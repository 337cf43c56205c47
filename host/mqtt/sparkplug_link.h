// A Sparkplug B edge node on an MQTT broker: one session (the node's rules)
// and libmosquitto, run together by one thread of the link's own, so the
// session is only ever called from there.
//
// The engine's side talks to it from any thread through the inbox
// (DeviceUp, DeviceDown, Readings, WriteFailed); the writes hosts ask for
// come back through a hook on the link's thread. Every CONNECT carries the
// session's death certificate as its will; a connection that fails or ends
// is tried again after ReconnectPause's pauses, timed by the clock handed
// in. libmosquitto's own reconnect is not used: it would send the will of
// the connection before, with its bdSeq.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/mqtt/broker_login.h"
#include "host/mqtt/node_inbox.h"
#include "host/mqtt/node_link.h"
#include "host/mqtt/reconnect_pause.h"
#include "host/sparkplug/session.h"

struct mosquitto;
struct mosquitto_message;

namespace kelomr {

struct SparkplugLinkSettings {
    BrokerLogin login;
    int keepAliveSeconds = 30;
    // How long a CONNECT may wait for the broker's answer (the TCP
    // connection and the CONNACK) before the attempt counts as failed.
    int64_t connectLimitMs = 30000;
    // How long leaving the broker may take to write the death certificate
    // and the DISCONNECT; past it the connection is dropped, and the broker
    // publishes the will instead.
    int64_t leaveLimitMs = 3000;
    // Engine events that may wait in the inbox before a producer waits.
    size_t inboxRoom = 1024;
};

struct SparkplugLinkHooks {
    // A write a host asked for, on the link's thread: hand it to the engine
    // and return at once; report a failure with WriteFailed, also from
    // here. Without it every write counts as failed.
    std::function<void(const sparkplug::WriteRequest &)> write;
    // What the session and the link have to tell, on the link's thread.
    std::function<void(sparkplug::LogLevel, const std::string &)> log;
};

// The link as seen from outside, for the command's status and the tests.
struct SparkplugLinkStatus {
    bool connected = false; // the broker accepted the connection in hand
    uint8_t bdSeq = 0;      // of the connection in hand or the last one
    uint64_t attempts = 0;  // CONNECTs tried
    uint64_t connections = 0;
    // The link clock's steady time of the next attempt; -1 while none is
    // planned (connected, or connecting).
    int64_t nextAttemptMs = -1;
    bool ended = false; // the link's thread has ended
};

class SparkplugLink : public NodeLink {
  public:
    // Makes the session (reading the bdSeq file) and the MQTT client; null
    // with the reason when the node's configuration or the login cannot
    // work. Nothing runs before Start. The clock must outlive the link.
    static std::unique_ptr<SparkplugLink> Open(const SparkplugLinkSettings &settings, sparkplug::NodeConfig node,
                                               const sparkplug::Clock &clock, SparkplugLinkHooks hooks,
                                               std::string *why);
    ~SparkplugLink() override;
    SparkplugLink(const SparkplugLink &) = delete;
    SparkplugLink &operator=(const SparkplugLink &) = delete;

    // Starts the link's thread, which takes what waits in the inbox first
    // and then connects.
    void Start();

    // The engine's events, from any thread, in the order they are put.
    // Each waits while the inbox is full (not on the link's own thread, in
    // a hook); false once the link is stopping.
    bool DeviceUp(std::string device, std::vector<sparkplug::Reading> readings) override;
    bool DeviceDown(std::string device, std::string reason) override;
    bool Readings(std::string device, std::vector<sparkplug::Reading> readings) override;
    bool WriteFailed(std::string device, std::string metric, std::string reason) override;

    // A clean stop: the events already in the inbox are taken, then the
    // death certificate and the DISCONNECT go out (within leaveLimitMs) and
    // the thread ends. Also done by the destructor.
    void Stop();

    SparkplugLinkStatus Status() const;
    // Waits until `wanted` holds for the status, up to `limit`; whether it held.
    bool WaitFor(const std::function<bool(const SparkplugLinkStatus &)> &wanted, std::chrono::milliseconds limit) const;

  private:
    // Where the MQTT connection stands.
    enum class Wire {
        IDLE,      // no connection; the next attempt is planned
        PENDING,   // CONNECT on its way, no CONNACK yet
        CONNECTED, // CONNACK accepted
        LEAVING,   // DISCONNECT on its way
    };

    SparkplugLink(const SparkplugLinkSettings &settings, const sparkplug::Clock &clock, SparkplugLinkHooks hooks);
    bool MakeClient(std::string *why);
    void Wake();
    bool Put(NodeEvent event);
    void Run();
    void Step();
    void TakeEvents();
    void Apply(NodeEvent &event);
    void Carry(const sparkplug::Actions &actions);
    void Log(sparkplug::LogLevel level, const std::string &text);

    // Connecting and its outcomes.
    void Attempt();
    // Carries out a Disconnect: the connection ends once the DISCONNECT
    // is written.
    void Leave();
    void CheckDeadlines(int64_t now);
    // Waits for the socket, the inbox or the next deadline; the socket's
    // poll events.
    short Wait();
    void Service(short events);
    // Acts when the library has closed the socket.
    void CheckEnded(int loopCode);
    void NotSent(const std::string &reason);
    void Lost(const std::string &reason, bool attemptFailed);
    void Retry(int64_t pauseMs);
    std::string EndReason(int loopCode) const;
    void PublishStatus();

    static void OnConnect(mosquitto *client, void *self, int code);
    static void OnDisconnect(mosquitto *client, void *self, int code);
    static void OnMessage(mosquitto *client, void *self, const mosquitto_message *message);
    static void OnLibraryLog(mosquitto *client, void *self, int level, const char *text);

    SparkplugLinkSettings settings_;
    const sparkplug::Clock &clock_;
    SparkplugLinkHooks hooks_;
    std::string where_;
    std::unique_ptr<sparkplug::Session> session_;
    mosquitto *client_ = nullptr;
    int wakeFd_ = -1;
    NodeInbox inbox_;
    std::thread thread_;
    // Set by the link's thread itself, so a hook's call is known as one.
    std::atomic<std::thread::id> linkThread_{};
    std::atomic<bool> stopAsked_{false};

    // The link's thread alone uses these.
    Wire wire_ = Wire::IDLE;
    bool stopping_ = false;
    // The TCP connection of the attempt in hand is up: a CONNECT may have
    // reached the broker.
    bool tcpUp_ = false;
    int disconnectCode_ = 0;
    std::string libraryTrouble_;
    ReconnectPause pause_;
    int64_t nextAttemptMs_ = 0;
    int64_t deadlineMs_ = 0; // of the CONNECT or the leave in hand
    int64_t nextTickMs_ = 0;
    uint64_t attempts_ = 0;
    uint64_t connections_ = 0;

    mutable std::mutex statusMutex_;
    mutable std::condition_variable statusChanged_;
    SparkplugLinkStatus status_;
};

} // namespace kelomr
