/*
 * Builds a Sparkplug node's devices and metrics from the tag rows and records what hosts could not
 * tell apart. NameStations gives each station its device id: the first row that names one, or the
 * station's default name. CheckIds finds ids that fold to the same lowercase text. LayOutDevices
 * then makes one device per station in station order and appends each row as a metric with its
 * place. CheckMetrics finds metric names within one device that differ only by case. Every finding
 * is a PROBLEM appended to the caller's list. The layout is built even when findings are added.
 */
#include "host/mqtt/sparkplug_layout.h"

#include <map>

#include "host/engine/ascii_case.h"
#include "host/mqtt/sparkplug_metrics.h"

namespace kelomr {

namespace {

std::string Quoted(const std::string &text) {
    return "\"" + text + "\"";
}

std::string StationText(int station) {
    // Cuts the leading "station" off the default device name, leaving the station's number text,
    // such as "01".
    return StationDevice(station).substr(std::string("station").size());
}

std::string LineText(int line) {
    return "line " + std::to_string(line);
}

// A station's device and the first row that names it (0: its rows name none).
struct StationName {
    // id is the device name; line is the first row that gave it, and 0 when the default name is
    // used.
    std::string id;
    int line = 0;
};

class Layout {
  public:
    Layout(const std::string &file, std::vector<ConfigFinding> *findings) : file_(file), findings_(findings) {}

    // The device each station's rows name, one a station.
    std::map<int, StationName> NameStations(const std::vector<ResolvedTag> &rows);
    // No two stations with ids that hosts could take for one.
    void CheckIds(const std::map<int, StationName> &names);
    // No two metrics of a device that hosts could take for one.
    void CheckMetrics(const std::vector<ResolvedTag> &rows, const NodeLayout &layout);

  private:
    void Problem(int line, const std::string &what, const std::string &fix) {
        findings_->push_back(ConfigFinding{Severity::PROBLEM, file_, line, what, fix, 0});
    }

    std::string file_;
    std::vector<ConfigFinding> *findings_;
};

std::map<int, StationName> Layout::NameStations(const std::vector<ResolvedTag> &rows) {
    std::map<int, StationName> names;
    for (const ResolvedTag &tag : rows) {
        names.emplace(tag.address.station, StationName{StationDevice(tag.address.station), 0});
    }
    for (const ResolvedTag &tag : rows) {
        const std::string &device = tag.row.device;
        // A row with an empty device column takes its station's name and is never a conflict.
        if (device.empty()) {
            continue;
        }
        const int station = tag.address.station;
        StationName &name = names[station];
        // The first row that names a device fixes it. A later row with a different name, even one
        // that differs only by case, is a problem on that row's line; the same name passes.
        if (name.line == 0) {
            name = StationName{device, tag.row.line};
        } else if (name.id != device) {
            Problem(tag.row.line,
                    "station " + StationText(station) + " is the device " + Quoted(name.id) + " (" +
                        LineText(name.line) + "), yet this row names " + Quoted(device),
                    "a station is one device: give every row of station " + StationText(station) + " the device " +
                        Quoted(name.id) + ", or leave it empty");
        }
    }
    return names;
}

void Layout::CheckIds(const std::map<int, StationName> &names) {
    // The map walks stations in ascending order, so the lowest station holding a folded id owns
    // it, and each later station with that id is reported.
    std::map<std::string, int> owners; // folded id -> station
    for (const auto &[station, name] : names) {
        const auto [owner, inserted] = owners.emplace(LowerAscii(name.id), station);
        if (inserted) {
            continue;
        }
        const StationName &first = names.at(owner->second);
        const std::string firstText = "station " + StationText(owner->second);
        // Identical ids say "is ... device too", while ids that differ only by case say so and
        // quote the first one.
        const std::string same = name.id == first.id ? " is " + firstText + "'s device too"
                                                     : " differs only by case from " + firstText + "'s device " +
                                                           Quoted(first.id) + ", and hosts may take both for one";
        const std::string whose =
            first.line > 0 ? " (" + LineText(first.line) + ")" : " (its own name, as its rows name no device)";
        // The station to rename is one whose rows chose the name. If station 1's rows name
        // "Station02" and station 2's rows name none, the finding asks for station 1's rows to be
        // renamed, at station 1's line.
        const int renamed = name.line > 0 ? station : owner->second;
        Problem(name.line > 0 ? name.line : first.line,
                "station " + StationText(station) + "'s device " + Quoted(name.id) + same + whose,
                "a device is one station: give the rows of station " + StationText(renamed) + " a device of their own");
    }
}

void Layout::CheckMetrics(const std::vector<ResolvedTag> &rows, const NodeLayout &layout) {
    // The key is the device index and the lowercased name, and it maps to the first row that used
    // them, so "Temp" and "temp" clash only on the same device.
    std::map<std::pair<size_t, std::string>, size_t> seen; // (device, folded name) -> row
    for (size_t i = 0; i < rows.size(); ++i) {
        // Reads the place recorded for row i, so places must hold one entry per row in the rows'
        // order, as LayOutDevices fills it before calling.
        const size_t device = layout.places[i].device;
        const auto [first, inserted] = seen.emplace(std::make_pair(device, LowerAscii(rows[i].row.name)), i);
        if (!inserted) {
            const TagRow &earlier = rows[first->second].row;
            Problem(rows[i].row.line,
                    "the name " + Quoted(rows[i].row.name) + " differs only by case from " + Quoted(earlier.name) +
                        " (" + LineText(earlier.line) +
                        "), and Sparkplug hosts may take both for one metric of device " + layout.devices[device].id,
                    "name one of them otherwise");
        }
    }
}

} // namespace

bool LayOutDevices(const std::vector<ResolvedTag> &rows, const std::string &file, NodeLayout *layout,
                   std::vector<ConfigFinding> *findings) {
    // Counting from here means only this call's findings decide the result, whatever the list held
    // before.
    const size_t before = findings->size();
    Layout check(file, findings);
    const std::map<int, StationName> names = check.NameStations(rows);
    check.CheckIds(names);
    *layout = NodeLayout{};
    std::map<int, size_t> deviceOf;
    // names is ordered by station, so devices and stations are in station order and deviceOf maps
    // each station to its index.
    for (const auto &[station, name] : names) {
        deviceOf[station] = layout->devices.size();
        sparkplug::DeviceConfig device;
        device.id = name.id;
        layout->devices.push_back(device);
        layout->stations.push_back(station);
    }
    // Every row's station is in deviceOf because NameStations seeded all of them. A metric's index
    // is its position within its device, in file order.
    for (const ResolvedTag &tag : rows) {
        const size_t device = deviceOf[tag.address.station];
        sparkplug::MetricConfig metric;
        metric.name = tag.row.name;
        metric.type = MetricType(tag);
        metric.unit = tag.row.unit;
        metric.description = tag.row.description;
        metric.writable = tag.row.writable;
        metric.deadband = tag.row.deadband;
        std::vector<sparkplug::MetricConfig> &metrics = layout->devices[device].metrics;
        layout->places.push_back(MetricPlace{device, metrics.size()});
        metrics.push_back(std::move(metric));
    }
    // Runs after places is full, because it looks up each row's device there.
    check.CheckMetrics(rows, *layout);
    // True only when no step added a finding.
    return findings->size() == before;
}

} // namespace kelomr
