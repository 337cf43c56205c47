/*
 * Joins the polling engine to a Sparkplug node link. Engine events (readings, station changes and
 * round ends) go to the tracker, which publishes through the link. Hosts' write requests enter
 * through Requested, wait in requests_ under requestsMutex_, and are carried out by Service, which
 * checks each one and submits it to the engine. Done then matches each finished write to its
 * ticket and reports failures back through the link. Finish closes the queue, refuses whatever
 * still waits, and flushes the tracker one last time.
 */
#include "host/mqtt/sparkplug_node.h"

#include <cstdio>

#include "host/engine/result_text.h"
#include "host/engine/typed_tag.h"
#include "host/mqtt/sparkplug_metrics.h"
#include "host/mqtt/write_guard.h"

namespace kelomr {

namespace {

// Appended to refusals made before anything reaches the engine. Refusals for a full station and
// failures reported by Done do not carry it.
constexpr const char *NOTHING = "; nothing was written";

std::string TwoDigits(int station) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", station);
    return text;
}

// Pairs engine tags with metric places by index and stops at the shorter list, so rows past either
// list are not tracked.
std::vector<TrackedTag> TrackedTags(const Engine &engine, const NodeLayout &layout) {
    std::vector<TrackedTag> tags;
    const std::vector<PolledTag> &polled = engine.Tags();
    for (size_t i = 0; i < polled.size() && i < layout.places.size(); ++i) {
        tags.push_back(TrackedTag{layout.places[i], polled[i].wanted.interval, polled[i].Usable()});
    }
    return tags;
}

} // namespace

SparkplugNode::SparkplugNode(Engine &engine, const std::vector<ResolvedTag> &rows, const NodeLayout &layout,
                             NodeLink &link, std::vector<std::optional<std::string>> refusals, LogListener &log)
    : engine_(engine), rows_(rows), layout_(layout), link_(link), refusals_(std::move(refusals)), log_(log),
      tracker_(layout, TrackedTags(engine, layout), link) {
    for (size_t row = 0; row < layout_.places.size(); ++row) {
        const MetricPlace &place = layout_.places[row];
        // If two rows share a device and metric name, the later row overwrites the earlier one in
        // the map.
        rowOf_[{layout_.devices[place.device].id, layout_.devices[place.device].metrics[place.metric].name}] = row;
    }
}

// Yields one entry per row, where an empty optional means the row is writable. The checks run in
// order: the row's own NotWritable text, then an address the driver refused, then the --writable
// patterns (consulted only when any are given). A row past the end of tags is refused without a
// parenthesized reason.
std::vector<std::optional<std::string>> WriteRefusals(const std::vector<ResolvedTag> &rows,
                                                      const std::vector<PolledTag> &tags,
                                                      const std::vector<std::string> &writable,
                                                      const std::string &tagsFile) {
    const WriteGuard guard(writable);
    std::vector<std::optional<std::string>> refusals;
    for (size_t row = 0; row < rows.size(); ++row) {
        const std::string notWritable = NotWritable(rows[row], tagsFile);
        if (!notWritable.empty()) {
            refusals.emplace_back(notWritable);
        } else if (row >= tags.size() || !tags[row].Usable()) {
            refusals.emplace_back(rows[row].row.name + ": the driver refused its address" +
                                  (row < tags.size() ? " (" + tags[row].refusal + ")" : std::string()) +
                                  "; correct it at " + tagsFile + ":" + std::to_string(rows[row].row.line));
        } else if (std::optional<std::string> outside =
                       writable.empty() ? std::nullopt : guard.Refusal(rows[row].row.name, &tags[row].tag)) {
            refusals.emplace_back(*outside +
                                  " (give --writable a pattern that allows it, or mark the row writable=no)");
        } else {
            refusals.emplace_back();
        }
    }
    return refusals;
}

std::optional<size_t> SparkplugNode::RowOf(const std::string &device, const std::string &metric) const {
    const auto found = rowOf_.find({device, metric});
    return found == rowOf_.end() ? std::nullopt : std::optional<size_t>(found->second);
}

// The refusal is sent after the lock is released, so link_.WriteFailed, which may wait on a full
// inbox, never holds requestsMutex_.
void SparkplugNode::Requested(const sparkplug::WriteRequest &request) {
    std::string refusal;
    {
        std::lock_guard<std::mutex> lock(requestsMutex_);
        if (closed_) {
            refusal = "kelomr sparkplug is stopping";
        } else if (requests_.size() >= WAITING_REQUESTS) {
            refusal = std::to_string(WAITING_REQUESTS) + " writes wait already";
        } else {
            requests_.push_back(request);
            return;
        }
    }
    link_.WriteFailed(request.device, request.metric, refusal + NOTHING);
}

void SparkplugNode::Begin() {
    tracker_.Begin(std::chrono::system_clock::now());
}

void SparkplugNode::Take(const Event &event) {
    switch (event.kind) {
    case EventKind::READING: {
        const Reading &reading = event.reading;
        // A reading that failed or carries no typed value reaches the tracker as nullopt.
        const bool good = reading.result == RC_OK && reading.typed.has_value();
        tracker_.Reading(reading.tag, good ? reading.typed : std::nullopt, reading.time);
        break;
    }
    case EventKind::STATION_DOWN:
        tracker_.StationDown(event.change.station, "station " + TwoDigits(event.change.station) +
                                                       " set aside after RC_LINK_ERROR" +
                                                       (event.change.reason.empty() ? "" : ": " + event.change.reason));
        break;
    case EventKind::STATION_BACK:
        tracker_.StationBack(event.change.station);
        break;
    case EventKind::WRITE_DONE:
        Done(event.write);
        break;
    case EventKind::ROUND_END:
        tracker_.Flush();
        break;
    }
}

// Swapping the queue out under the lock lets Requested keep queueing while writes are encoded and
// submitted.
void SparkplugNode::Service() {
    std::deque<sparkplug::WriteRequest> requests;
    {
        std::lock_guard<std::mutex> lock(requestsMutex_);
        requests.swap(requests_);
    }
    for (const sparkplug::WriteRequest &request : requests) {
        Carry(request);
    }
}

void SparkplugNode::Finish() {
    std::deque<sparkplug::WriteRequest> requests;
    {
        std::lock_guard<std::mutex> lock(requestsMutex_);
        // closed_ is set under the same lock as the swap, so no request can be queued after the
        // final take.
        closed_ = true;
        requests.swap(requests_);
    }
    for (const sparkplug::WriteRequest &request : requests) {
        Refuse(request, "kelomr sparkplug is stopping" + std::string(NOTHING));
    }
    tracker_.Flush();
}

void SparkplugNode::Refuse(const sparkplug::WriteRequest &request, const std::string &why) {
    link_.WriteFailed(request.device, request.metric, why);
}

// The checks run in order: a known metric, a writable row, a value that fits the metric type and
// encodes, and room at the station. Only after all of them pass is the write submitted and its
// ticket recorded.
void SparkplugNode::Carry(const sparkplug::WriteRequest &request) {
    const std::optional<size_t> row = RowOf(request.device, request.metric);
    if (!row) {
        Refuse(request, "device " + request.device + " has no metric " + request.metric + NOTHING);
        return;
    }
    // A row past the end of refusals_ counts as not writable.
    if (*row >= refusals_.size() || refusals_[*row]) {
        Refuse(request, (*row < refusals_.size() ? *refusals_[*row] : request.metric + " is not writable") + NOTHING);
        return;
    }
    const ResolvedTag &tag = rows_[*row];
    const MetricPlace &place = layout_.places[*row];
    TypedValue typed;
    std::vector<Value> values;
    std::string why;
    if (!WrittenValue(layout_.devices[place.device].metrics[place.metric].type, request.value, &typed, &why) ||
        !EncodeTypedWrite(tag, typed, &values, &why)) {
        Refuse(request, tag.row.name + ": " + why + NOTHING);
        return;
    }
    const int station = tag.address.station;
    if (std::optional<std::string> full = inFlight_.Full(station)) {
        Refuse(request, *full);
        return;
    }
    const uint64_t ticket = engine_.SubmitWrite(engine_.Tags()[*row].tag, std::move(values), tag.row.name);
    inFlight_.Add(ticket, station, *row);
}

void SparkplugNode::Done(const WriteDone &done) {
    // Tickets that inFlight_ does not hold are ignored. Success is only logged, while a failure
    // goes back to the host.
    const std::optional<size_t> row = inFlight_.Done(done.ticket);
    if (!row) {
        return;
    }
    const MetricPlace &place = layout_.places[*row];
    const std::string &device = layout_.devices[place.device].id;
    const std::string &metric = layout_.devices[place.device].metrics[place.metric].name;
    if (done.result != RC_OK) {
        link_.WriteFailed(device, metric, FailureText(done.name, done.result, done.explanation));
        return;
    }
    log_.Notice(NoticeLevel::NOTE, "sparkplug: device " + device + " metric " + metric + " written");
}

} // namespace kelomr
