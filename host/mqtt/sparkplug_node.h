// kelomr sparkplug's front end on the engine: the engine's readings and
// station changes become the devices' births, data and deaths on the link
// (DeviceTracker), and the writes hosts ask for are judged and queued on the
// engine's workers, a failure reported back so that hosts see the value the
// controller holds. Single-threaded but for Requested, which the link calls
// on its own thread: the requests wait for Service on the front end's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/engine/engine.h"
#include "host/engine/log_listener.h"
#include "host/mqtt/device_tracker.h"
#include "host/mqtt/node_link.h"
#include "host/mqtt/sparkplug_layout.h"
#include "host/mqtt/write_guard.h"
#include "host/sparkplug/actions.h"

namespace kelomr {

// Why hosts may not write the row, or nothing when they may: the row is not
// writable, the driver refused its tag, or (when `guarded`) a word its write
// changes matches no --writable pattern.
std::optional<std::string> RowWriteRefusal(const ResolvedTag &row, const PolledTag &tag, const WriteGuard &guard,
                                           bool guarded);

class SparkplugNode {
  public:
    // Writes of one station that may wait for their turn, as for kelomr mqtt.
    static constexpr size_t WAITING_WRITES = 64;
    // Requests that may wait for Service; more are refused at once.
    static constexpr size_t WAITING_REQUESTS = 1024;

    // `rows` are the tag file's rows in the engine's tag order; the engine's
    // tags are set. A writable row is written only when every word its
    // write changes matches one of the `writable` patterns, or there are none.
    SparkplugNode(Engine &engine, const std::vector<ResolvedTag> &rows, const NodeLayout &layout, NodeLink &link,
                  const std::vector<std::string> &writable, LogListener &log);

    // From the link's thread: a write a host asked for.
    void Requested(const sparkplug::WriteRequest &request);

    // Before the engine's first event.
    void Begin();
    void Take(const Event &event);
    // The writes requested since, then what the devices gathered.
    void Service();
    // Once the engine has ended: requests still waiting are refused, and
    // the last readings passed on.
    void Finish();

    size_t WritesInFlight() const { return inFlight_.size(); }

  private:
    struct InFlight {
        size_t row = 0;
        int station = 0;
    };

    std::optional<std::string> Unwritable(size_t row) const;
    void Carry(const sparkplug::WriteRequest &request);
    void Refuse(const sparkplug::WriteRequest &request, const std::string &why);
    void Done(const WriteDone &done);
    std::optional<size_t> RowOf(const std::string &device, const std::string &metric) const;

    Engine &engine_;
    const std::vector<ResolvedTag> &rows_;
    const NodeLayout &layout_;
    NodeLink &link_;
    WriteGuard guard_;
    bool guarded_;
    LogListener &log_;
    DeviceTracker tracker_;
    std::map<std::pair<std::string, std::string>, size_t> rowOf_; // (device, metric) -> row
    std::map<uint64_t, InFlight> inFlight_;                       // by ticket
    std::map<int, size_t> waiting_;                               // writes in flight, by station

    std::mutex requestsMutex_;
    std::deque<sparkplug::WriteRequest> requests_;
    bool closed_ = false;
};

} // namespace kelomr
