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
#include "host/mqtt/station_writes.h"
#include "host/sparkplug/actions.h"

namespace kelomr {

// Why hosts may not write each row, or nothing where they may: the row is
// not writable, the driver refused its tag, or a word its write changes
// matches none of the `writable` patterns (when there are any). `tags` are
// the engine's, in the rows' order; `tagsFile` names the file's lines.
std::vector<std::optional<std::string>> WriteRefusals(const std::vector<ResolvedTag> &rows,
                                                      const std::vector<PolledTag> &tags,
                                                      const std::vector<std::string> &writable,
                                                      const std::string &tagsFile);

class SparkplugNode {
  public:
    // Requests that may wait for Service; more are refused at once.
    static constexpr size_t WAITING_REQUESTS = 1024;

    // `rows` are the tag file's rows in the engine's tag order; the engine's
    // tags are set. A row is written only where `refusals` (WriteRefusals)
    // holds nothing for it.
    SparkplugNode(Engine &engine, const std::vector<ResolvedTag> &rows, const NodeLayout &layout, NodeLink &link,
                  std::vector<std::optional<std::string>> refusals, LogListener &log);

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

    size_t WritesInFlight() const { return inFlight_.Waiting(); }

  private:
    void Carry(const sparkplug::WriteRequest &request);
    void Refuse(const sparkplug::WriteRequest &request, const std::string &why);
    void Done(const WriteDone &done);
    std::optional<size_t> RowOf(const std::string &device, const std::string &metric) const;

    Engine &engine_;
    const std::vector<ResolvedTag> &rows_;
    const NodeLayout &layout_;
    NodeLink &link_;
    std::vector<std::optional<std::string>> refusals_; // by row
    LogListener &log_;
    DeviceTracker tracker_;
    std::map<std::pair<std::string, std::string>, size_t> rowOf_; // (device, metric) -> row
    StationWrites<size_t> inFlight_;                              // the rows written

    std::mutex requestsMutex_;
    std::deque<sparkplug::WriteRequest> requests_;
    bool closed_ = false;
};

} // namespace kelomr
