// kelomr mqtt's front end on the engine: every reading the engine makes is
// published through the link, and the write requests that arrive from the
// broker are checked against the guard and queued on the engine's workers,
// one result for each on its way back. Single-threaded: the engine's events
// and the link's requests are taken on the thread that drives it, which
// never waits for a controller, so one slow station's write holds neither
// another station's writes nor the publishing.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/engine/clock.h"
#include "host/engine/engine.h"
#include "host/engine/log_listener.h"
#include "host/mqtt/connector_link.h"
#include "host/mqtt/mqtt_publisher.h"
#include "host/mqtt/mqtt_topics.h"
#include "host/mqtt/mqtt_writes.h"

namespace kelomr {

struct ConnectorSettings {
    Topics topics{"kelomr"};
    Duration republish = std::chrono::seconds(60);
    std::vector<std::string> writable; // the write guard's patterns; none: nothing is written
    std::optional<int> valueType;      // the value type of written tags that are not polled
};

// Messages a link may have sent and not yet had acknowledged before
// publishing waits: room for every topic twice over (at least 256), so
// that one round never waits for the last.
size_t PublishWindow(size_t tags);

class MqttConnector {
  public:
    // The broker's requests are looked at at least this often while no
    // event comes.
    static constexpr std::chrono::milliseconds IDLE_SLICE{50};
    // How long the last results and values may take to reach the broker at
    // the end, and then offline.
    static constexpr std::chrono::seconds FINAL_WAIT{3};
    static constexpr std::chrono::seconds OFFLINE_WAIT{3};
    // A loss of set results that goes on is told again at most this often.
    static constexpr std::chrono::seconds LOSS_REPORT_PAUSE{10};

    // The notices go to `log`, prefixed "mqtt: ".
    MqttConnector(Engine &engine, ConnectorLink &link, const ConnectorSettings &settings, LogListener &log,
                  const Clock &clock = TheSystemClock());

    // --writable patterns that can allow no write at all, in words.
    std::vector<std::string> Warnings() const { return guard_.Warnings(); }

    // For a program with nothing else to do: once the engine's tags are set
    // and it has started, takes its events until it ends (its rounds done,
    // or stopped by Engine::Stop or its stop token), each handed on to
    // `alsoTell` too, and the broker's requests between them.
    void Run(const std::function<void(const Event &)> &alsoTell = nullptr);

    // The same in steps, for a program with a loop of its own: Begin once
    // the engine's tags are set, Take each event, Service at least every
    // IDLE_SLICE.
    void Begin();
    void Take(const Event &event);
    // What the link has to tell, then its requests in the order they
    // arrived, then what is due to be published.
    void Service();

    // Once the engine has ended: requests still waiting are refused, the
    // results and every topic's latest message go out while the broker
    // takes them, within FINAL_WAIT or until `cutShort` says so, then
    // offline; the link's last notices and the results lost go to the log.
    void Finish(const std::function<bool()> &cutShort = nullptr);

    const MqttPublisher &Publisher() const { return publisher_; }
    size_t WritesWaiting() const { return desk_.Waiting(); }

  private:
    void Answer(const std::string &tag, const std::string &payload);
    void Note(const std::string &text);
    void Alert(const std::string &text);
    // Set results lost: at once when the first is, then at most every
    // LOSS_REPORT_PAUSE while more are.
    void TellLosses();

    Engine &engine_;
    ConnectorLink &link_;
    Topics topics_;
    LogListener &log_;
    const Clock &clock_;
    WriteGuard guard_;
    MqttPublisher publisher_;
    SetDesk desk_;
    size_t lossesTold_ = 0;
    SteadyTime lossesToldAt_{};
};

} // namespace kelomr
