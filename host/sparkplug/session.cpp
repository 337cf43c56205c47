/*
 * Runs the connection, birth and death side of the Sparkplug edge node session: each public call
 * moves phase_ and returns the Actions the caller must carry out in order. AboutToConnect picks
 * and persists the bdSeq and builds the NDEATH will. Connected subscribes, then either publishes
 * the births at once or waits for the primary host. Births resets seq_, publishes the NBIRTH and
 * the DBIRTH of every device that is up, then sends stored readings as historical DDATA. Each
 * publication other than NDEATH passes through Emit, which stamps the next seq from 0 to 255.
 * LeaveBroker and ConnectionLost clear each device's born flag, so the next connection publishes
 * the births again.
 */
#include "host/sparkplug/session.h"

#include <algorithm>
#include <iterator>

#include "host/sparkplug/topic.h"

namespace kelomr::sparkplug {
namespace {

// Stored readings go out in DDATA payloads of at most this many metrics.
constexpr size_t HISTORY_BATCH = 500;
// Losses of stored readings are told at most this often.
constexpr int64_t LOSS_REPORT_MS = 60000;

// Node-level metrics go by name with their datatype sent, since sendDatatype defaults to true, and
// carry no alias.
OutgoingMetric NodeMetric(const char *name, DataType type, Value value, uint64_t now) {
    OutgoingMetric metric;
    metric.name = name;
    metric.type = type;
    metric.timestamp = now;
    metric.value = std::move(value);
    return metric;
}

} // namespace

// The configuration is checked before the constructor runs; the constructor builds the alias and
// name tables from it.
std::unique_ptr<Session> Session::Create(NodeConfig config, const Clock &clock, std::string *why) {
    if (!CheckNodeConfig(config, why)) {
        return nullptr;
    }
    return std::unique_ptr<Session>(new Session(std::move(config), clock));
}

// bdSeqFile_ and store_ read config_, not the moved-from parameter. This holds because config_ is
// declared before them. The age limit is in ms: 5 store minutes give 300000.
Session::Session(NodeConfig config, const Clock &clock)
    : config_(std::move(config)), clock_(clock), bdSeqFile_(config_.bdSeqFile),
      store_(StoreLimits{int64_t{config_.storeMinutes} * 60000, config_.storeMaxEntries, config_.storeMaxBytes}) {
    // The loaded number serves the first CONNECT; any reason the file gave no number waits in
    // loadNote_ for the first AboutToConnect to log.
    bdSeq_ = bdSeqFile_.Load(&loadNote_);
    // Aliases start at 1 and run on across devices in configuration order. With devices of 3 and 2
    // metrics, the first takes aliases 1 to 3 and the second 4 to 5; metric m has alias firstAlias
    // + m.
    uint64_t alias = 1;
    for (size_t d = 0; d < config_.devices.size(); ++d) {
        const DeviceConfig &device = config_.devices[d];
        DeviceState state;
        state.firstAlias = alias;
        state.metrics.resize(device.metrics.size());
        for (size_t m = 0; m < device.metrics.size(); ++m) {
            // emplace keeps the first entry, so when two metrics share a name, commands by that
            // name reach the first one.
            state.byName.emplace(device.metrics[m].name, m);
        }
        alias += device.metrics.size();
        devices_.push_back(std::move(state));
        // Likewise a repeated device id maps to its first device.
        deviceByName_.emplace(device.id, d);
    }
}

Session::Connecting Session::AboutToConnect() {
    Connecting connecting;
    if (!loadNote_.empty()) {
        Log(&connecting.actions, LogLevel::INFO, loadNote_);
        loadNote_.clear();
    }
    // The number advances only when the last CONNECT may have reached a broker; the uint8_t cast
    // wraps 255 to 0.
    if (bdSeqUsed_) {
        bdSeq_ = static_cast<uint8_t>(bdSeq_ + 1);
    }
    // Set before the CONNECT goes out: from now on this number may be in a broker's hands.
    bdSeqUsed_ = true;
    std::string note;
    for (DeviceState &device : devices_) {
        device.born = false;
    }
    phase_ = Phase::CONNECTING;
    // The next number is on disk before this CONNECT can reach the broker:
    // a restart after it uses the next one even if this process is killed.
    if (!bdSeqFile_.Store(static_cast<uint8_t>(bdSeq_ + 1), &note)) {
        Log(&connecting.actions, LogLevel::ERROR,
            note + "; a restart would connect with bdSeq " + std::to_string(bdSeq_) +
                " again, and hosts could take the old connection's death for the new one's");
    }
    OutgoingPayload death;
    death.timestamp = static_cast<uint64_t>(clock_.UtcMs());
    // The will carries this connection's bdSeq, the same number the NBIRTH will carry, so hosts
    // can pair the two.
    death.metrics.push_back(NodeMetric("bdSeq", DataType::INT64, Value(int64_t{bdSeq_}), death.timestamp));
    connecting.will.topic = NodeTopic(config_.group, MessageType::NDEATH, config_.node);
    // The will is encoded directly rather than through Emit, so it carries no seq and does not
    // advance seq_.
    connecting.will.payload = EncodePayload(death);
    return connecting;
}

Actions Session::ConnectNotSent(const std::string &reason) {
    Actions actions;
    // Only a pending AboutToConnect is undone; in any other phase nothing happens.
    if (phase_ != Phase::CONNECTING) {
        return actions;
    }
    phase_ = Phase::DISCONNECTED;
    // No broker saw this bdSeq, so the next CONNECT takes it again, and so
    // does a restart.
    bdSeqUsed_ = false;
    std::string why;
    // Storing bdSeq_ itself undoes the bdSeq_ + 1 that AboutToConnect wrote.
    if (!bdSeqFile_.Store(bdSeq_, &why)) {
        Log(&actions, LogLevel::WARNING, why + "; a restart would skip bdSeq " + std::to_string(bdSeq_));
    }
    Log(&actions, LogLevel::INFO,
        "not connected (" + reason + "); the next connection keeps bdSeq " + std::to_string(bdSeq_));
    return actions;
}

Actions Session::Connected() {
    Actions actions;
    // The phase is WAITING_FOR_HOST even without a primary host; Births then moves it to ONLINE
    // within this same call.
    phase_ = Phase::WAITING_FOR_HOST;
    // Commands and the primary host's state must reach the node from its
    // first publication on, so the subscriptions go out first.
    actions.push_back(Subscribe{NodeTopic(config_.group, MessageType::NCMD, config_.node)});
    for (const DeviceConfig &device : config_.devices) {
        actions.push_back(Subscribe{DeviceTopic(config_.group, MessageType::DCMD, config_.node, device.id)});
    }
    // Subscribing to this node's own NDEATH lets OnNodeDeath see a will the broker publishes while
    // the node is still connected.
    actions.push_back(Subscribe{NodeTopic(config_.group, MessageType::NDEATH, config_.node)});
    // Without a primary host there is nothing to wait for: the births go out at once.
    if (config_.primaryHost.empty()) {
        Births(&actions);
        return actions;
    }
    actions.push_back(Subscribe{StateTopic(config_.primaryHost)});
    Log(&actions, LogLevel::INFO,
        "connected with bdSeq " + std::to_string(bdSeq_) + "; the births wait until the primary host " +
            config_.primaryHost + " says it is online");
    return actions;
}

Actions Session::ConnectionLost(const std::string &reason) {
    Actions actions;
    // A second report of the same loss, or one after Stop, changes nothing.
    if (phase_ == Phase::DISCONNECTED || phase_ == Phase::STOPPED) {
        return actions;
    }
    phase_ = Phase::DISCONNECTED;
    // A pending rebirth is dropped; the next connection's births cover it. The store is kept, so
    // its readings go out as history after those births.
    rebirthPending_ = false;
    for (DeviceState &device : devices_) {
        device.born = false;
    }
    Log(&actions, LogLevel::WARNING,
        "connection lost (" + reason + "); " +
            (config_.storeMinutes > 0 ? "readings of the last " + std::to_string(config_.storeMinutes) +
                                            " minutes go out as history after the next births"
                                      : std::string("readings until the next births are not kept")));
    return actions;
}

Actions Session::Stop() {
    Actions actions;
    // Only the connected phases publish an NDEATH. CONNECTING only disconnects; DISCONNECTED and
    // STOPPED send nothing.
    if (phase_ == Phase::WAITING_FOR_HOST || phase_ == Phase::ONLINE) {
        LeaveBroker(&actions);
        Log(&actions, LogLevel::INFO,
            "stopping: NDEATH with bdSeq " + std::to_string(bdSeq_) + " published, then DISCONNECT");
    } else if (phase_ == Phase::CONNECTING) {
        actions.push_back(Disconnect{});
    }
    phase_ = Phase::STOPPED;
    // Stored readings cannot go out after Stop, so the store is emptied and their number logged.
    if (store_.Entries() > 0) {
        Log(&actions, LogLevel::WARNING,
            "stopping with " + std::to_string(store_.Entries()) +
                " stored readings that no host has seen; they are lost");
        store_.Clear();
    }
    return actions;
}

Actions Session::Tick() {
    Actions actions;
    if (config_.storeMinutes > 0) {
        // Readings past the age limit are dropped on the UTC clock, the one their captured stamps
        // use.
        store_.Prune(clock_.UtcMs());
    }
    // Without `now`, losses are told at most once per LOSS_REPORT_MS.
    ReportLosses(false, &actions);
    // A pending rebirth waits for rebirthDebounceMs on the steady clock. With a debounce of 5000
    // and births at 10000, it goes out at the first Tick at 15000 or later.
    if (rebirthPending_ && phase_ == Phase::ONLINE &&
        clock_.SteadyMs() >= lastBirthsSteady_ + config_.rebirthDebounceMs) {
        Log(&actions, LogLevel::INFO, "publishing the births a host asked for");
        Births(&actions);
    }
    return actions;
}

void Session::Births(Actions *actions) {
    // seq restarts, so the NBIRTH carries seq 0 and everything after it counts up from there.
    seq_ = 0;
    PublishNodeBirth(actions);
    size_t births = 0;
    for (size_t d = 0; d < devices_.size(); ++d) {
        // Only devices that are up get a DBIRTH; PublishDeviceBirth sets their born flag.
        if (devices_[d].up) {
            PublishDeviceBirth(d, actions);
            ++births;
        }
    }
    phase_ = Phase::ONLINE;
    // Stamps the births for the rebirth debounce in Tick and RequestRebirth.
    lastBirthsSteady_ = clock_.SteadyMs();
    rebirthPending_ = false;
    size_t sent = 0;
    // History goes out only after every birth, so each device's DBIRTH comes before its historical
    // DDATA.
    for (size_t d = 0; d < devices_.size(); ++d) {
        if (devices_[d].born) {
            sent += SendHistory(d, actions);
        }
    }
    // Devices that are not up yet are born once their first readings come.
    const std::string devices = births == 0 ? "; each device's DBIRTH follows once it has been read"
                                            : " and " + std::to_string(births) + " DBIRTH" + (births == 1 ? "" : "s");
    Log(actions, LogLevel::INFO,
        "births published: NBIRTH with bdSeq " + std::to_string(bdSeq_) + devices +
            (sent > 0 ? ", then " + std::to_string(sent) + " stored readings as history" : std::string()));
    // With `now`, losses are told along with the births, however recently the last report went
    // out.
    ReportLosses(true, actions);
}

void Session::PublishNodeBirth(Actions *actions) {
    OutgoingPayload birth;
    birth.timestamp = static_cast<uint64_t>(clock_.UtcMs());
    birth.metrics.push_back(NodeMetric("bdSeq", DataType::INT64, Value(int64_t{bdSeq_}), birth.timestamp));
    // Hosts write true to this metric by NCMD to ask for the births; OnNodeCommand carries it out.
    birth.metrics.push_back(NodeMetric("Node Control/Rebirth", DataType::BOOLEAN, Value(false), birth.timestamp));
    Emit(MessageType::NBIRTH, "", std::move(birth), actions);
}

void Session::PublishDeviceBirth(size_t device, Actions *actions) {
    const DeviceConfig &config = config_.devices[device];
    DeviceState &state = devices_[device];
    OutgoingPayload birth;
    birth.timestamp = static_cast<uint64_t>(clock_.UtcMs());
    for (size_t m = 0; m < config.metrics.size(); ++m) {
        const MetricConfig &metric = config.metrics[m];
        MetricState &current = state.metrics[m];
        OutgoingMetric out;
        out.name = metric.name;
        if (config_.aliases) {
            // The birth sends both name and alias, so hosts learn the mapping; data then goes by
            // alias alone, as DataMetric builds it.
            out.alias = state.firstAlias + m;
        }
        // captured is 0 while the metric has never been read; the birth then stamps it with the
        // payload's time.
        out.timestamp = current.captured > 0 ? static_cast<uint64_t>(current.captured) : birth.timestamp;
        out.type = metric.type;
        out.value = current.current.value;
        out.unit = metric.unit;
        out.description = metric.description;
        out.quality = current.current.quality;
        birth.metrics.push_back(std::move(out));
        // The birth counts as reporting the current value, so later readings are compared with
        // what the birth said. A forced report is no longer due.
        current.reported = current.current;
        current.reportedValid = true;
        current.forceNext = false;
    }
    state.born = true;
    Emit(MessageType::DBIRTH, config.id, std::move(birth), actions);
}

void Session::PublishDeath(Actions *actions) {
    OutgoingPayload death;
    death.timestamp = static_cast<uint64_t>(clock_.UtcMs());
    death.metrics.push_back(NodeMetric("bdSeq", DataType::INT64, Value(int64_t{bdSeq_}), death.timestamp));
    Emit(MessageType::NDEATH, "", std::move(death), actions);
}

void Session::LeaveBroker(Actions *actions) {
    PublishDeath(actions);
    actions->push_back(Disconnect{});
    // The phase is already DISCONNECTED, so a ConnectionLost that follows returns no actions.
    phase_ = Phase::DISCONNECTED;
    rebirthPending_ = false;
    for (DeviceState &device : devices_) {
        device.born = false;
    }
}

size_t Session::SendHistory(size_t device, Actions *actions) {
    std::vector<OutgoingMetric> history;
    // TakeDevice hands over this device's readings; each is either sent below or skipped.
    for (StoredReading &reading : store_.TakeDevice(device)) {
        const MetricState &state = devices_[device].metrics[reading.metric];
        // The birth carries the latest reading already.
        if (reading.captured == state.captured && reading.quality == state.current.quality &&
            reading.value == state.current.value) {
            continue;
        }
        history.push_back(
            DataMetric(device, reading.metric, Sample{std::move(reading.value), reading.quality}, reading.captured));
        // Historical marks them as past readings, not the current state.
        history.back().historical = true;
    }
    // 1200 readings go out as three DDATA payloads of 500, 500 and 200, each with its own seq.
    for (size_t first = 0; first < history.size(); first += HISTORY_BATCH) {
        OutgoingPayload data;
        data.timestamp = static_cast<uint64_t>(clock_.UtcMs());
        const size_t end = std::min(history.size(), first + HISTORY_BATCH);
        data.metrics.assign(std::make_move_iterator(history.begin() + static_cast<ptrdiff_t>(first)),
                            std::make_move_iterator(history.begin() + static_cast<ptrdiff_t>(end)));
        Emit(MessageType::DDATA, config_.devices[device].id, std::move(data), actions);
    }
    // The count leaves out readings skipped as already carried by the birth.
    return history.size();
}

OutgoingMetric Session::DataMetric(size_t device, size_t metric, const Sample &sample, int64_t captured) const {
    const MetricConfig &config = config_.devices[device].metrics[metric];
    OutgoingMetric out;
    // With aliases, data goes by alias alone; without them, by name.
    if (config_.aliases) {
        out.alias = devices_[device].firstAlias + metric;
    } else {
        out.name = config.name;
    }
    out.timestamp = static_cast<uint64_t>(captured);
    out.type = config.type;
    // Data does not repeat the datatype: the birth told it.
    out.sendDatatype = false;
    out.value = sample.value;
    out.quality = sample.quality;
    return out;
}

void Session::Emit(MessageType type, const std::string &device, OutgoingPayload payload, Actions *actions) {
    // Only NDEATH goes without a seq; every other message takes the next one.
    if (type != MessageType::NDEATH) {
        payload.seq = NextSeq();
    }
    const std::string topic = device.empty() ? NodeTopic(config_.group, type, config_.node)
                                             : DeviceTopic(config_.group, type, config_.node, device);
    actions->push_back(Publish{topic, EncodePayload(payload), 0, false});
}

uint64_t Session::NextSeq() {
    const uint64_t seq = seq_;
    // seq counts 0 to 255 and wraps: after 255 comes 0.
    seq_ = (seq_ + 1) % 256;
    return seq;
}

void Session::ReportLosses(bool now, Actions *actions) {
    // The store's drop counters are totals; subtracting what was already told leaves the drops
    // since the last report.
    const uint64_t old = store_.DroppedOld() - reportedOld_;
    const uint64_t full = store_.DroppedFull() - reportedFull_;
    const int64_t steady = clock_.SteadyMs();
    // Nothing is reported when no new readings were dropped, or when the report is not forced and
    // the interval has not passed.
    if (old + full == 0 || (!now && lastLossReport_ && steady - *lastLossReport_ < LOSS_REPORT_MS)) {
        return;
    }
    lastLossReport_ = steady;
    reportedOld_ += old;
    reportedFull_ += full;
    Log(actions, LogLevel::WARNING,
        std::to_string(old + full) + " stored readings were dropped before a host saw them: " + std::to_string(old) +
            " older than " + std::to_string(config_.storeMinutes) + " minutes, " + std::to_string(full) +
            " for lack of room (the store keeps " + std::to_string(config_.storeMaxEntries) + " readings or " +
            std::to_string(config_.storeMaxBytes) + " bytes at most)");
}

} // namespace kelomr::sparkplug
