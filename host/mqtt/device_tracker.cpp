/*
 * Keeps a state for each device and turns the engine's readings and station events into births,
 * batches of readings and deaths on the NodeLink. The constructor maps each usable tag to its
 * device and metric. Begin must run before any reading: it gives every metric a failed latest
 * value and births the devices that have nothing to wait for. Reading stores each value as its
 * metric's latest, gathers it while the device is up and otherwise checks whether the device may
 * be born. StationDown and StationBack move the state, and Flush hands the gathered batches on.
 */
#include "host/mqtt/device_tracker.h"

#include "host/mqtt/sparkplug_metrics.h"

namespace kelomr {

namespace {

// A null value with BAD quality, stamped with the time given.
sparkplug::Reading Failed(const std::string &metric, int64_t captured) {
    return sparkplug::Reading{metric, sparkplug::Value(), sparkplug::Quality::BAD, captured};
}

} // namespace

int64_t UtcMs(WallTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

DeviceTracker::DeviceTracker(const NodeLayout &layout, std::vector<TrackedTag> tags, NodeLink &link)
    : layout_(layout), tags_(std::move(tags)), link_(link) {
    devices_.resize(layout_.devices.size());
    tagOf_.resize(layout_.devices.size());
    for (size_t d = 0; d < layout_.devices.size(); ++d) {
        devices_[d].metrics.resize(layout_.devices[d].metrics.size());
        tagOf_[d].resize(layout_.devices[d].metrics.size());
    }
    for (size_t tag = 0; tag < tags_.size(); ++tag) {
        const MetricPlace &place = tags_[tag].place;
        if (tags_[tag].usable) {
            // A refused tag gets no slot, so its metric is never waited for; when two tags share
            // one place, the later one is kept.
            tagOf_[place.device][place.metric] = tag;
        }
    }
}

void DeviceTracker::Begin(WallTime now) {
    for (size_t d = 0; d < devices_.size(); ++d) {
        for (size_t m = 0; m < devices_[d].metrics.size(); ++m) {
            devices_[d].metrics[m].latest = Failed(layout_.devices[d].metrics[m].name, UtcMs(now));
        }
        // A device whose metrics are all refused, or that has no metrics, is ready at once while
        // it is starting.
        if (ReadyToBeBorn(d)) {
            GoUp(d);
        }
    }
}

std::optional<size_t> DeviceTracker::DeviceOfStation(int station) const {
    for (size_t d = 0; d < layout_.stations.size(); ++d) {
        if (layout_.stations[d] == station) {
            return d;
        }
    }
    return std::nullopt;
}

bool DeviceTracker::ReadyToBeBorn(size_t device) const {
    const Device &state = devices_[device];
    for (size_t m = 0; m < state.metrics.size(); ++m) {
        const std::optional<size_t> tag = tagOf_[device][m];
        if (!tag || state.metrics[m].fresh) {
            continue;
        }
        // While starting, any usable metric not yet read holds the birth back; while returning,
        // only the metrics read at the first answer's interval do. Say the metrics are read at 1 s
        // and 10 s and the station's first answer is a 1 s tag: once every 1 s metric is fresh the
        // device is born, with its 10 s metrics null.
        if (state.state == State::STARTING || (state.returnInterval && tags_[*tag].interval == *state.returnInterval)) {
            return false;
        }
    }
    // A device that is up, down, or returning before any reading has set the interval is not
    // ready.
    return state.state == State::STARTING || state.returnInterval.has_value();
}

void DeviceTracker::GoUp(size_t device) {
    Device &state = devices_[device];
    std::vector<sparkplug::Reading> first;
    for (Metric &metric : state.metrics) {
        // A metric not read since the station came back holds a reading
        // from before its silence, or none: not its value now.
        first.push_back(metric.fresh ? metric.latest : Failed(metric.latest.metric, metric.latest.captured));
    }
    state.state = State::UP;
    state.gathered.clear();
    link_.DeviceUp(layout_.devices[device].id, std::move(first));
}

void DeviceTracker::Reading(size_t tag, const std::optional<TypedValue> &value, WallTime time) {
    if (tag >= tags_.size()) {
        return;
    }
    const MetricPlace &place = tags_[tag].place;
    const sparkplug::MetricConfig &config = layout_.devices[place.device].metrics[place.metric];
    sparkplug::Reading reading = Failed(config.name, UtcMs(time));
    if (value) {
        reading.value = MetricValue(config.type, *value);
        // A value that MetricValue cannot give as the metric's type leaves the reading null and
        // BAD.
        if (!std::holds_alternative<std::monostate>(reading.value)) {
            reading.quality = sparkplug::Quality::GOOD;
        }
    }
    Device &device = devices_[place.device];
    Metric &metric = device.metrics[place.metric];
    metric.latest = reading;
    metric.fresh = true;
    switch (device.state) {
    case State::UP:
        device.gathered.push_back(std::move(reading));
        // A device whose readings come faster than the flushes passes them on every 4096.
        if (device.gathered.size() >= LARGEST_BATCH) {
            FlushDevice(place.device);
        }
        break;
    case State::RETURNING:
        // The first tag read after the station came back sets the interval the return waits on.
        if (!device.returnInterval) {
            device.returnInterval = tags_[tag].interval;
        }
        [[fallthrough]];
    case State::STARTING:
        if (ReadyToBeBorn(place.device)) {
            GoUp(place.device);
        }
        break;
    case State::DOWN:
        break;
    }
}

void DeviceTracker::StationDown(int station, const std::string &reason) {
    const std::optional<size_t> device = DeviceOfStation(station);
    if (!device) {
        return;
    }
    Device &state = devices_[*device];
    // A device still starting is marked down without a death, since it was never born.
    if (state.state == State::UP) {
        // What was read before the failure is news still.
        FlushDevice(*device);
        link_.DeviceDown(layout_.devices[*device].id, reason);
    }
    state.state = State::DOWN;
    state.returnInterval.reset();
    for (Metric &metric : state.metrics) {
        metric.fresh = false;
    }
}

void DeviceTracker::StationBack(int station) {
    const std::optional<size_t> device = DeviceOfStation(station);
    // Only a device that is down starts returning; a station that answers while up or starting
    // changes nothing.
    if (device && devices_[*device].state == State::DOWN) {
        devices_[*device].state = State::RETURNING;
    }
}

void DeviceTracker::FlushDevice(size_t device) {
    Device &state = devices_[device];
    if (state.state != State::UP || state.gathered.empty()) {
        return;
    }
    std::vector<sparkplug::Reading> readings;
    readings.swap(state.gathered);
    link_.Readings(layout_.devices[device].id, std::move(readings));
}

void DeviceTracker::Flush() {
    for (size_t d = 0; d < devices_.size(); ++d) {
        FlushDevice(d);
    }
}

bool DeviceTracker::IsUp(const std::string &device) const {
    for (size_t d = 0; d < layout_.devices.size(); ++d) {
        if (layout_.devices[d].id == device) {
            return devices_[d].state == State::UP;
        }
    }
    return false;
}

} // namespace kelomr
