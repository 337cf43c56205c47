// One worker: a thread of its own with a driver instance of its own, for
// the stations of one controller (or, with fewer workers, of several). It
// reads its tags by scan class as its schedule says, one transfer at a
// time, sets a silent station aside until its back-off ends, and does the
// writes queued for it before its next transfer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/engine/engine_settings.h"
#include "host/engine/event_queue.h"
#include "host/engine/polled_tag.h"
#include "host/engine/read_planner.h"
#include "host/engine/scan_schedule.h"
#include "host/engine/station_health.h"
#include "host/engine/tallies.h"

namespace kelomr {

// What the workers share with their engine.
struct WorkerContext {
    const EngineSettings &settings;
    const Clock &clock;
    const DriverLibrary &driver;
    LogRouter &router;
    EventQueue &events;
    const std::vector<PolledTag> &tags;
    std::vector<TagTally> &tagTallies; // each worker counts its own tags only
    BlockChecker checkBlock;           // FN_CHECK_BLOCK, one call at a time engine-wide
    // Starts or stops an instance, one call at a time engine-wide.
    std::function<bool(Instance &, std::string *error)> startInstance;
    std::function<void(Instance &)> stopInstance;
};

struct WriteJob {
    uint64_t ticket = 0;
    std::string name;
    Tag tag;
    std::vector<Value> values;
};

class Worker {
  public:
    // `tags`: the indices of its tags among the context's tags.
    Worker(WorkerContext &context, int id, std::vector<int> stations, const std::vector<size_t> &tags);
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    int Id() const { return id_; }
    const std::vector<int> &Stations() const { return stations_; }
    bool Serves(int station) const;
    void AddStation(int station);
    bool Polls() const { return !classes_.empty(); }

    // Starts the instance (FN_START); false with the reason.
    bool StartInstance(std::string *error);
    // Starts the thread.
    void Run();
    // Queues a write; false when the worker has ended (nothing queued).
    bool Submit(WriteJob job);
    // The transfer in hand ends, then the worker; queued writes are told
    // as not sent.
    void Stop();
    void Join();
    // After Join: the gateway's counters, round times and time set aside of
    // its stations; then FN_STOP.
    std::vector<StationTally> StationTallies() const;
    void StopInstance();
    std::vector<std::string> DescribePlans() const;

  private:
    struct ScanClass {
        Duration interval;
        std::vector<size_t> tags; // engine indices, in the tags' order
        std::unique_ptr<ReadPlan> plan;
    };

    void Loop();
    void RunRound(size_t scanClass);
    void ReadTag(size_t scanClass, size_t position, PlannedRound &round, long number,
                 std::map<int, SteadyTime> *lastReading);
    static void TypeReading(const PolledTag &tag, Reading &read);
    void DoWrites();
    void DoWrite(WriteJob &job);
    void TellNotSent(WriteJob &job);
    // A transfer's outcome for the station's health: down or back events.
    void Judge(int station, int result, Duration interval, const std::vector<std::string> &explanation);
    bool Stopping() const { return stopping_.load(); }
    Duration ShortestInterval() const;

    WorkerContext &context_;
    const int id_;
    std::vector<int> stations_;
    std::vector<ScanClass> classes_;
    std::unique_ptr<Instance> instance_;
    std::unique_ptr<ScanSchedule> schedule_;
    StationHealth health_;
    std::map<int, LatencyTally> roundMs_;

    std::mutex mutex_; // the write queue and the ended flag
    std::condition_variable wake_;
    std::deque<WriteJob> writes_;
    bool ended_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace kelomr
