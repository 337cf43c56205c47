// A Sparkplug B edge node's session as a state machine without network or
// threads: the program around it reports what happened (the broker link,
// messages that arrived, the devices' readings, time passing) and carries
// out the actions each call returns, in their order.
//
// A device is down until DeviceUp; only devices that are up get a birth.
// Readings that no host can see (before this connection's births) are kept
// and sent as history after the next births.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/sparkplug/actions.h"
#include "host/sparkplug/bdseq_file.h"
#include "host/sparkplug/change_filter.h"
#include "host/sparkplug/clock.h"
#include "host/sparkplug/history_store.h"
#include "host/sparkplug/node_config.h"
#include "host/sparkplug/payload_decoder.h"
#include "host/sparkplug/payload_encoder.h"
#include "host/sparkplug/topic.h"

namespace kelomr::sparkplug {

struct Reading {
    std::string metric;
    // Null for a failed reading.
    Value value;
    Quality quality = Quality::GOOD;
    // When it was read, UTC milliseconds.
    int64_t captured = 0;
};

class Session {
  public:
    enum class Phase { DISCONNECTED, CONNECTING, WAITING_FOR_HOST, ONLINE, STOPPED };

    struct Connecting {
        Will will;
        Actions actions;
    };

    // Checks the configuration and reads the bdSeq file; nullptr with the
    // reason when the configuration cannot serve. The clock must outlive
    // the session.
    static std::unique_ptr<Session> Create(NodeConfig config, const Clock &clock, std::string *why);

    // The broker link. AboutToConnect comes before every CONNECT and gives
    // its will; after it, exactly one of ConnectNotSent (no CONNECT reached
    // the network: the name did not resolve, the TCP connection failed),
    // Connected (CONNACK accepted) or ConnectionLost (refused, or ended).
    Connecting AboutToConnect();
    Actions ConnectNotSent(const std::string &reason);
    Actions Connected();
    Actions ConnectionLost(const std::string &reason);
    Actions MessageArrived(const std::string &topic, const uint8_t *payload, size_t size);
    // Death certificate and disconnect when connected; the session ends.
    Actions Stop();

    // The engine. Devices and metrics go by the ids and names of the
    // configuration.
    Actions DeviceUp(const std::string &device, const std::vector<Reading> &readings);
    Actions DeviceDown(const std::string &device, const std::string &reason);
    Actions Readings(const std::string &device, const std::vector<Reading> &readings);
    // A WriteRequest the engine refused or could not carry out.
    Actions WriteFailed(const std::string &device, const std::string &metric, const std::string &reason);

    // Time passing: a rebirth that waited for its debounce, the age limit
    // of stored readings. Call it every second or so.
    Actions Tick();

    Phase CurrentPhase() const { return phase_; }
    // The bdSeq of the connection in hand or the last one.
    uint8_t BdSeq() const { return bdSeq_; }
    const HistoryStore &Store() const { return store_; }

  private:
    struct MetricState {
        // The latest reading; null and BAD while there is none.
        Sample current{Value(), Quality::BAD};
        int64_t captured = 0;
        // What the hosts were last told, or what was stored for them.
        Sample reported;
        bool reportedValid = false;
        // Treat the next reading as news: a write was refused or failed,
        // and the host must see the value the device really holds.
        bool forceNext = false;
    };
    struct DeviceState {
        bool up = false;
        bool born = false;
        uint64_t firstAlias = 0;
        std::vector<MetricState> metrics;
        std::unordered_map<std::string, size_t> byName;
    };

    Session(NodeConfig config, const Clock &clock);

    // Connection and births (session.cpp).
    void Births(Actions *actions);
    void PublishNodeBirth(Actions *actions);
    void PublishDeviceBirth(size_t device, Actions *actions);
    void PublishDeath(Actions *actions);
    void LeaveBroker(Actions *actions);
    // The device's stored readings as DDATA history; how many went out.
    size_t SendHistory(size_t device, Actions *actions);
    void Emit(MessageType type, const std::string &device, OutgoingPayload payload, Actions *actions);
    uint64_t NextSeq();
    OutgoingMetric DataMetric(size_t device, size_t metric, const Sample &sample, int64_t captured) const;
    // Tells of stored readings dropped since last told: `now`, or when a
    // while has passed since.
    void ReportLosses(bool now, Actions *actions);

    // Messages that arrive (session_messages.cpp).
    void OnHostState(const std::string &host, const std::string &payload, Actions *actions);
    void OnNodeCommand(const uint8_t *payload, size_t size, Actions *actions);
    void OnDeviceCommand(const std::string &device, const uint8_t *payload, size_t size, Actions *actions);
    void OnNodeDeath(const uint8_t *payload, size_t size, Actions *actions);
    void RequestRebirth(Actions *actions);
    void WriteMetric(size_t device, const ReceivedMetric &metric, Actions *actions);
    std::optional<size_t> FindCommanded(size_t device, const ReceivedMetric &metric, std::string *why) const;

    // Readings (session_readings.cpp).
    std::optional<size_t> FindDevice(const std::string &id, const char *event, Actions *actions) const;
    // Makes the reading its metric's current value; the metric, or nothing
    // when the device has no metric of that name.
    std::optional<size_t> TakeReading(size_t device, const Reading &reading, Actions *actions);
    // When the metric's current value is news, it counts as reported: the
    // metric for a DDATA while the device's birth is out, else it is stored.
    std::optional<OutgoingMetric> Report(size_t device, size_t metric);

    NodeConfig config_;
    const Clock &clock_;
    BdSeqFile bdSeqFile_;
    Phase phase_ = Phase::DISCONNECTED;
    uint8_t bdSeq_ = 0;
    // Why the bdSeq file gave no number, for the first connection's log.
    std::string loadNote_;
    // Whether a CONNECT with bdSeq_ may have reached the broker: the next
    // connection then takes the next number.
    bool bdSeqUsed_ = false;
    uint64_t seq_ = 0;
    std::vector<DeviceState> devices_;
    std::unordered_map<std::string, size_t> deviceByName_;
    std::optional<uint64_t> lastHostTimestamp_;
    int64_t lastBirthsSteady_ = 0;
    bool rebirthPending_ = false;
    HistoryStore store_;
    uint64_t reportedOld_ = 0;
    uint64_t reportedFull_ = 0;
    std::optional<int64_t> lastLossReport_;
};

} // namespace kelomr::sparkplug
