// The poll engine: the driver loaded as a foreign host loads it, one
// instance that checks tags, and a worker for each controller with an
// instance and a thread of its own, so that a round costs the slowest
// controller's time, not the sum. A silent station is set aside instead of
// waited for; writes are queued on the worker of their station and start
// as soon as its transfer in hand ends. Events reach the front end's thread
// through a bounded queue.
//
// Calls into the driver: transfers of different instances run at the same
// time on different threads; FN_START, FN_STOP and the checks run one at a
// time, engine-wide. The engine writes nothing to the terminal, installs no
// signal handler and knows no command line.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/engine/driver_instance.h"
#include "host/engine/driver_library.h"
#include "host/engine/engine_event.h"
#include "host/engine/engine_settings.h"
#include "host/engine/event_queue.h"
#include "host/engine/log_router.h"
#include "host/engine/polled_tag.h"
#include "host/engine/tag_file.h"
#include "host/engine/tallies.h"
#include "host/engine/typed_tag.h"
#include "host/engine/worker.h"

namespace kelomr {

struct StationInfo {
    int station = 0;
    std::string address;     // the FINS address text of the station table
    bool opened = false;     // the gateway opened its unit at start
    std::string openFailure; // the gateway's reason when it did not
};

class Engine {
  public:
    // Loads the driver and starts the instance that checks tags; null with
    // the reason when either fails.
    static std::unique_ptr<Engine> Open(const EngineSettings &settings, EngineError *error);
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    const DriverLibrary &Driver() const { return *driver_; }
    bool HasLogSink() const { return driver_->HasLogSink(); }
    // Driver texts that could not be passed on to the listener (out of memory).
    long LostTexts() const { return router_.LostTexts(); }
    std::vector<StationInfo> Stations();
    std::string StationFileName() const { return checker_->StationFileName(); }

    // FN_CHECK_TAG or FN_CHECK_BLOCK: RC_OK with *tag filled, else the
    // refusal in words.
    int Check(const TagRequest &request, Tag *tag, std::string *reason);

    // A tag file's rows against the driver's own reading of their addresses
    // (FN_CHECK_TAG) and the stations of the station file: the rows that can
    // be read, and the findings of the file and of this pass.
    TagList ResolveTagFile(const TagFile &file);
    TagList ReadTagList(const std::string &path);

    // The tags to poll, checked here, in the given order; before Start.
    const std::vector<PolledTag> &SetTags(const std::vector<WantedTag> &tags);
    const std::vector<PolledTag> &Tags() const { return tags_; }

    // Starts the workers of the usable tags; false with the reason when an
    // instance does not start.
    bool Start(EngineError *error);
    size_t WorkerCount() const;
    // The read plans, a line each block, for each worker and scan class.
    std::vector<std::string> DescribePlans() const;

    // Queues a write of a checked tag on its station's worker; its result
    // comes as a WRITE_DONE event with the ticket returned.
    uint64_t SubmitWrite(const Tag &tag, std::vector<Value> values, const std::string &name);

    // For a front end that needs a write's result before it goes on: the
    // write, queued as SubmitWrite queues it, and its result; the events
    // that come meanwhile are kept for WaitEvent.
    WriteDone WriteAndWait(const Tag &tag, std::vector<Value> values, const std::string &name);

    // The next event, TIMEOUT at the deadline, or ENDED when every worker
    // has done its rounds (or stopped) and every write has its result.
    // From the front end's thread only.
    WaitResult WaitEvent(Event *event, std::chrono::steady_clock::time_point deadline);

    // Each worker finishes the transfer in hand and ends; queued writes are
    // told as not sent. From any thread; returns at once.
    void Stop();
    bool Stopping() const { return stopping_.load(); }
    // Stops, waits for the workers, takes the gateway's counters and stops
    // the instances one at a time. Then the tallies hold.
    void Finish();
    std::vector<TagTally> TagTallies() const;
    std::vector<StationTally> StationTallies() const { return stationTallies_; }

  private:
    explicit Engine(const EngineSettings &settings);
    bool StartInFolder(Instance &instance, EngineError *error);
    void StopOne(Instance &instance);
    std::string AddressOf(int station);
    // The driver's reading of an address text; an address whose station the
    // station file lacks is read with a station it has, so that the station
    // is told as the fault and not the whole address.
    bool ParseAddress(const std::string &text, ParsedAddress *parsed, std::string *why);
    // The worker for a station that has none yet; null when its instance
    // does not start (the reason in *error).
    Worker *AddWorker(int station, std::string *error);
    void TellNotSent(uint64_t ticket, const std::string &name, const std::string &why);

    EngineSettings settings_;
    const Clock &clock_;
    LogRouter router_;
    std::unique_ptr<DriverLibrary> driver_;
    std::mutex driverCalls_; // FN_START, FN_STOP and checks, engine-wide
    std::unique_ptr<Instance> checker_;
    std::vector<PolledTag> tags_;
    std::vector<TagTally> tagTallies_;
    EventQueue events_;
    std::deque<Event> held_; // taken from the queue while a write was waited for
    std::unique_ptr<WorkerContext> context_;
    mutable std::mutex workersMutex_;
    std::vector<std::unique_ptr<Worker>> workers_;
    bool started_ = false;
    bool finished_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> lastTicket_{0};
    std::vector<StationTally> stationTallies_;
    StopToken::Subscription stopSubscription_; // last: gone first
};

} // namespace kelomr
