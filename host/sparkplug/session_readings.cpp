// The engine's side of the session: devices going up and down, their
// readings, and writes that failed.
#include "host/sparkplug/session.h"

#include "host/sparkplug/topic.h"

namespace kelomr::sparkplug {
namespace {

const Sample NO_VALUE{Value(), Quality::BAD};

} // namespace

// Maps a device id to its index among the configured devices. An unknown id is logged with the
// event's name ("readings", "up" and so on) and gives nothing, so each public entry point below
// stops there without touching any state.
std::optional<size_t> Session::FindDevice(const std::string &id, const char *event, Actions *actions) const {
    const auto found = deviceByName_.find(id);
    if (found == deviceByName_.end()) {
        Log(actions, LogLevel::WARNING,
            std::string(event) + " of device " + id + ", which this node does not publish, left out");
        return std::nullopt;
    }
    return found->second;
}

// Stores one reading as the metric's current sample and gives the metric's index, or nothing when
// the device does not publish that metric. It never publishes anything itself; the caller decides
// that afterwards through Report or a birth.
std::optional<size_t> Session::TakeReading(size_t device, const Reading &reading, Actions *actions) {
    const DeviceConfig &config = config_.devices[device];
    DeviceState &state = devices_[device];
    const auto found = state.byName.find(reading.metric);
    if (found == state.byName.end()) {
        Log(actions, LogLevel::WARNING,
            "a reading of " + reading.metric + ", which device " + config.id + " does not publish, left out");
        return std::nullopt;
    }
    const MetricConfig &metric = config.metrics[found->second];
    MetricState &current = state.metrics[found->second];
    // The sample is written before the type check and replaced by NO_VALUE when the value does not
    // fit. An unfit reading therefore turns the metric bad rather than leaving the previous value
    // in place.
    current.current = Sample{reading.value, reading.quality};
    std::string why;
    if (!ValueFits(metric.type, reading.value, &why)) {
        Log(actions, LogLevel::WARNING,
            "device " + config.id + " metric " + metric.name + ": the reading " + ValueText(reading.value) +
                " does not fit: " + why + "; published as a failed reading");
        current.current = NO_VALUE;
    }
    // A capture time of zero or below counts as unset and is replaced by the clock's UTC time. For
    // example, a reading with captured 0 taken at 1000 ms gets captured 1000.
    current.captured = reading.captured > 0 ? reading.captured : clock_.UtcMs();
    return found->second;
}

// Decides whether the current sample is news and, if so, records it as reported. The metric comes
// back for publishing only while the node is online and the device born; otherwise it goes to the
// store (when minutes are configured) and nothing is returned.
std::optional<OutgoingMetric> Session::Report(size_t device, size_t metric) {
    DeviceState &state = devices_[device];
    MetricState &current = state.metrics[metric];
    // A sample already reported, within the deadband and not forced by a failed write stops here.
    // Neither the reported sample nor the store changes.
    if (!current.forceNext && current.reportedValid &&
        !IsChange(current.reported, current.current, config_.devices[device].metrics[metric].deadband)) {
        return std::nullopt;
    }
    // Quality is news on the first report or when it differs from the last reported one. This must
    // be worked out before reported is overwritten just below.
    const bool qualityNews = !current.reportedValid || current.reported.quality != current.current.quality;
    current.reported = current.current;
    current.reportedValid = true;
    current.forceNext = false;
    if (phase_ == Phase::ONLINE && state.born) {
        OutgoingMetric out = DataMetric(device, metric, current.current, current.captured);
        // Hosts take a value without a quality as good.
        if (!qualityNews && current.current.quality == Quality::GOOD) {
            out.quality.reset();
        }
        return out;
    }
    // Offline or unborn, the change still counts as reported. It goes into the store with its
    // capture time instead of being published later as a change.
    if (config_.storeMinutes > 0) {
        store_.Add(StoredReading{device, metric, current.current.value, current.current.quality, current.captured},
                   clock_.UtcMs());
    }
    return std::nullopt;
}

// Handles one device's batch in order. Each reading is taken and then reported, and all news goes
// into a single DDATA stamped with the time of the call. Unknown metrics are logged and skipped
// without ending the batch, and no DDATA is emitted when nothing changed.
Actions Session::Readings(const std::string &device, const std::vector<Reading> &readings) {
    Actions actions;
    const std::optional<size_t> index = FindDevice(device, "readings", &actions);
    if (!index) {
        return actions;
    }
    // A down device's readings are dropped as a whole, so old values cannot reappear before
    // DeviceUp.
    if (!devices_[*index].up) {
        Log(&actions, LogLevel::WARNING, "readings of device " + device + ", which is down, left out");
        return actions;
    }
    OutgoingPayload data;
    data.timestamp = static_cast<uint64_t>(clock_.UtcMs());
    for (const Reading &reading : readings) {
        const std::optional<size_t> metric = TakeReading(*index, reading, &actions);
        if (!metric) {
            continue;
        }
        if (std::optional<OutgoingMetric> news = Report(*index, *metric)) {
            data.metrics.push_back(std::move(*news));
        }
    }
    if (!data.metrics.empty()) {
        Emit(MessageType::DDATA, device, std::move(data), &actions);
    }
    return actions;
}

// Marks a device up. When it is already up, or the node is not online, the readings go through
// Readings instead (so while offline they reach the store). Otherwise the readings only set
// current values, and the DBIRTH carries all of them.
Actions Session::DeviceUp(const std::string &device, const std::vector<Reading> &readings) {
    Actions actions;
    const std::optional<size_t> index = FindDevice(device, "up", &actions);
    if (!index) {
        return actions;
    }
    DeviceState &state = devices_[*index];
    // up is set before calling Readings, since Readings drops the readings of a device that is
    // down.
    if (state.up || phase_ != Phase::ONLINE) {
        state.up = true;
        Actions more = Readings(device, readings);
        actions.insert(actions.end(), more.begin(), more.end());
        return actions;
    }
    state.up = true;
    // Only TakeReading is called here, without Report: the birth publishes the full current set,
    // so no DDATA is built for these readings.
    for (const Reading &reading : readings) {
        TakeReading(*index, reading, &actions);
    }
    PublishDeviceBirth(*index, &actions);
    SendHistory(*index, &actions);
    Log(&actions, LogLevel::INFO, "device " + device + " is up: DBIRTH published");
    return actions;
}

// Marks a device down; an unknown device, or one already down, changes nothing. Every metric
// becomes NO_VALUE with the same capture time. A born device on an online node also gets one
// DDEATH and loses its born flag.
Actions Session::DeviceDown(const std::string &device, const std::string &reason) {
    Actions actions;
    const std::optional<size_t> index = FindDevice(device, "down", &actions);
    if (!index || !devices_[*index].up) {
        return actions;
    }
    DeviceState &state = devices_[*index];
    state.up = false;
    // Decided once, before the loop, so that all metrics take the same branch.
    const bool born = phase_ == Phase::ONLINE && state.born;
    const int64_t now = clock_.UtcMs();
    for (size_t m = 0; m < state.metrics.size(); ++m) {
        MetricState &metric = state.metrics[m];
        metric.current = NO_VALUE;
        metric.captured = now;
        // Unseen, the loss of the values goes into the history, so that it
        // does not show the last values through the time the device was down.
        if (!born) {
            Report(*index, m);
        }
        // Compared against the bad sample from now on, not the last value before the device went
        // down.
        metric.reported = NO_VALUE;
        metric.reportedValid = true;
        // A publish forced by an earlier failed write is dropped together with the values.
        metric.forceNext = false;
    }
    if (born) {
        OutgoingPayload death;
        death.timestamp = static_cast<uint64_t>(now);
        Emit(MessageType::DDEATH, device, std::move(death), &actions);
        state.born = false;
    }
    Log(&actions, LogLevel::WARNING,
        "device " + device + " is down (" + reason + ")" + (born ? ": DDEATH published" : ""));
    return actions;
}

// Sets forceNext so that the metric's next reading passes Report even when it is within the
// deadband of the last reported value.
Actions Session::WriteFailed(const std::string &device, const std::string &metric, const std::string &reason) {
    Actions actions;
    const std::optional<size_t> index = FindDevice(device, "a failed write", &actions);
    if (!index) {
        return actions;
    }
    DeviceState &state = devices_[*index];
    const auto found = state.byName.find(metric);
    if (found == state.byName.end()) {
        Log(&actions, LogLevel::WARNING,
            "a failed write of " + metric + ", which device " + device + " does not publish, left out");
        return actions;
    }
    state.metrics[found->second].forceNext = true;
    Log(&actions, LogLevel::WARNING,
        "the write of device " + device + " metric " + metric + " failed (" + reason +
            "); its next reading is published whatever it is, so hosts see the value it holds");
    return actions;
}

} // namespace kelomr::sparkplug
