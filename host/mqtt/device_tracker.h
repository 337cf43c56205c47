// The engine's stations as a Sparkplug B node's devices, from the engine's
// events in their order: a device is up once each of its metrics has been
// read (a failed item counts: it is published as null with its quality),
// down when the engine sets its station aside, and up again once the
// station answers and the metrics read at the interval of that answer are
// read anew; metrics of slower scan classes are null until their turn.
// Readings of a device that is down are not passed on, so that no value
// older than the station's silence is shown as live.
//
// Single-threaded; the link it calls takes the calls from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/engine/clock.h"
#include "host/engine/typed_value.h"
#include "host/mqtt/node_link.h"
#include "host/mqtt/sparkplug_layout.h"

namespace kelomr {

// An engine tag as the tracker knows it, by the engine's tag index.
struct TrackedTag {
    MetricPlace place;
    Duration interval{};
    // False for a tag the driver's check refused: it is never read, and
    // published as null.
    bool usable = true;
};

class DeviceTracker {
  public:
    // Readings a device may gather between two flushes before they are
    // passed on anyway.
    static constexpr size_t LARGEST_BATCH = 4096;

    DeviceTracker(const NodeLayout &layout, std::vector<TrackedTag> tags, NodeLink &link);

    // Devices whose every tag was refused are up from the start.
    void Begin(WallTime now);
    // A reading of the engine's tag: its value, or none when it failed.
    void Reading(size_t tag, const std::optional<TypedValue> &value, WallTime time);
    void StationDown(int station, const std::string &reason);
    void StationBack(int station);
    // Passes on what the devices that are up have gathered: after a round,
    // and while no event comes.
    void Flush();

    bool IsUp(const std::string &device) const;

  private:
    enum class State {
        STARTING,  // waiting for the first reading of each metric
        UP,        // born; readings go out
        DOWN,      // set aside
        RETURNING, // answering again; waiting for a reading of the metrics of one interval
    };
    struct Metric {
        sparkplug::Reading latest;
        bool fresh = false; // read since the device started or came back
    };
    struct Device {
        State state = State::STARTING;
        std::optional<Duration> returnInterval;
        std::vector<Metric> metrics;
        std::vector<sparkplug::Reading> gathered;
    };

    std::optional<size_t> DeviceOfStation(int station) const;
    // Whether every usable metric is fresh; while returning, those of the
    // interval of the first answer.
    bool ReadyToBeBorn(size_t device) const;
    void GoUp(size_t device);
    void FlushDevice(size_t device);

    const NodeLayout &layout_;
    std::vector<TrackedTag> tags_;
    NodeLink &link_;
    std::vector<Device> devices_;
    // The usable tags of each device, by metric (none where refused).
    std::vector<std::vector<std::optional<size_t>>> tagOf_;
};

// Milliseconds since 1970 UTC, as Sparkplug stamps readings.
int64_t UtcMs(WallTime time);

} // namespace kelomr
