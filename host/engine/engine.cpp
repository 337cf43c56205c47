/*
 * Open loads the driver, routes its log texts, starts a checker instance in the configured folder
 * and builds the WorkerContext, whose callbacks send checks, starts and stops back through the
 * engine. SetTags checks each wanted tag; Start groups the usable tags' stations by FINS address
 * into workers, capped by settings.workers, and runs them; a write goes to the worker serving its
 * station or to one added for it. driverCalls_ serializes every start, stop and check,
 * workersMutex_ guards the worker list, and results arrive through events_, with held_ keeping
 * events taken while WriteAndWait waited. Finish stops and joins the workers, collects station
 * tallies and then stops the instances.
 */
#include "host/engine/engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace kelomr {

namespace {

// Back in the folder it was made in when it goes.
class FolderReturn {
  public:
    // The current folder is held as a descriptor so the destructor can fchdir back to it; when
    // open fails fd_ is negative and nothing is restored.
    FolderReturn() : fd_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~FolderReturn() {
        if (fd_ >= 0) {
            // A failed return cannot be reported from a destructor, so its result is dropped.
            [[maybe_unused]] int ignored = fchdir(fd_);
            close(fd_);
        }
    }
    FolderReturn(const FolderReturn &) = delete;
    FolderReturn &operator=(const FolderReturn &) = delete;

  private:
    int fd_;
};

} // namespace

// clock_ is a reference, so a clock given in the settings must outlive the engine.
Engine::Engine(const EngineSettings &settings)
    : settings_(settings), clock_(settings.clock != nullptr ? *settings.clock : TheSystemClock()),
      router_(settings.log), events_(settings.eventCapacity) {}

std::unique_ptr<Engine> Engine::Open(const EngineSettings &settings, EngineError *error) {
    std::unique_ptr<Engine> engine(new Engine(settings));
    // DriverLibrary::Open fills error->text itself; only the kind is set here.
    engine->driver_ = DriverLibrary::Open(settings.driverPath, &error->text);
    if (!engine->driver_) {
        error->kind = EngineError::Kind::DRIVER_UNAVAILABLE;
        return nullptr;
    }
    // Without the runtime's sink the engine still runs; only a note is told.
    if (!engine->driver_->SetLogSink(&LogRouter::Sink, &engine->router_)) {
        engine->router_.Notice(NoticeLevel::NOTE,
                               "the driver has no host runtime sink: its texts go to standard error as they are");
    }
    engine->driver_->SetLogLevels(settings.logLevels);
    // The checker starts before any worker exists; its station table serves Stations, AddressOf
    // and every tag check.
    engine->checker_ = std::make_unique<Instance>(*engine->driver_, engine->router_);
    engine->checker_->ExplainWithDriverTexts(settings.explainWithDriverTexts);
    engine->checker_->ExplainUnconfigured(settings.explainUnconfigured);
    if (!engine->StartInFolder(*engine->checker_, error)) {
        return nullptr;
    }
    // The callbacks hold a raw pointer to the engine, which owns context_ and the workers that use
    // it.
    Engine *self = engine.get();
    engine->context_.reset(new WorkerContext{
        engine->settings_,
        engine->clock_,
        *engine->driver_,
        engine->router_,
        engine->events_,
        engine->tags_,
        engine->tagTallies_,
        [self](const TagRequest &request, Tag *tag) {
            std::string reason;
            // The refusal text is dropped; a worker gets only the result code.
            return self->Check(request, tag, &reason);
        },
        [self](Instance &instance, std::string *why) {
            EngineError failure;
            // A worker's instance starts through the same lock and folder change as the checker;
            // only the error text is passed on, not its kind.
            bool started = self->StartInFolder(instance, &failure);
            *why = failure.text;
            return started;
        },
        [self](Instance &instance) { self->StopOne(instance); },
    });
    if (settings.stop) {
        // The token may call Stop from any thread.
        engine->stopSubscription_ = settings.stop->OnStop([self] { self->Stop(); });
    }
    return engine;
}

Engine::~Engine() {
    // The subscription is released first so no stop callback reaches an engine being torn down.
    stopSubscription_ = StopToken::Subscription();
    Finish();
}

bool Engine::StartInFolder(Instance &instance, EngineError *error) {
    // The driver reads its station file from the current folder, which is
    // the process's: no other start may move it meanwhile.
    std::lock_guard<std::mutex> lock(driverCalls_);
    // The folder return is armed before chdir, so the folder is restored also when chdir or Start
    // fails; declared after the lock, it runs before the lock is released.
    std::optional<FolderReturn> back;
    if (!settings_.folder.empty()) {
        back.emplace();
        if (chdir(settings_.folder.c_str()) != 0) {
            error->kind = EngineError::Kind::FOLDER_UNUSABLE;
            error->text = "cannot enter the folder " + settings_.folder + ": " + std::strerror(errno);
            return false;
        }
    }
    if (!instance.Start(settings_.instanceNumber, settings_.timeout, &error->text)) {
        error->kind = EngineError::Kind::START_FAILED;
        return false;
    }
    return true;
}

void Engine::StopOne(Instance &instance) {
    std::lock_guard<std::mutex> lock(driverCalls_);
    instance.Stop();
}

std::string Engine::AddressOf(int station) {
    std::lock_guard<std::mutex> lock(driverCalls_);
    return checker_->StationAddress(station);
}

std::vector<StationInfo> Engine::Stations() {
    std::lock_guard<std::mutex> lock(driverCalls_);
    std::vector<StationInfo> stations;
    for (int station : checker_->ConfiguredStations()) {
        StationInfo info;
        info.station = station;
        info.address = checker_->StationAddress(station);
        // A unit handle of 0 is taken to mean the gateway did not open the station's unit.
        info.opened = checker_->UnitHandle(station) != 0;
        info.openFailure = checker_->OpenFailure(station);
        stations.push_back(info);
    }
    return stations;
}

int Engine::Check(const TagRequest &request, Tag *tag, std::string *reason) {
    std::lock_guard<std::mutex> lock(driverCalls_);
    return CheckTag(*checker_, request, tag, reason);
}

bool Engine::ParseAddress(const std::string &text, ParsedAddress *parsed, std::string *why) {
    Tag tag;
    if (Check({text, 0, std::nullopt}, &tag, why) == RC_OK) {
        *parsed = ParsedAddressOf(tag.address);
        return true;
    }
    // Only a text starting with two digits and something after them can be retried with another
    // station; for "07X", the station is 7 and "X" the rest.
    bool stationDigits = text.size() > 2 && std::isdigit(static_cast<unsigned char>(text[0])) &&
                         std::isdigit(static_cast<unsigned char>(text[1]));
    if (!stationDigits) {
        return false;
    }
    int station = (text[0] - '0') * 10 + (text[1] - '0');
    if (station < STATION_FIRST) {
        return false; // no station file can hold it
    }
    std::vector<int> configured;
    {
        std::lock_guard<std::mutex> lock(driverCalls_);
        // A configured station that is still refused leaves the fault in the rest of the address,
        // so the first refusal stands.
        if (checker_->StationConfigured(station)) {
            return false;
        }
        configured = checker_->ConfiguredStations();
    }
    if (configured.empty()) {
        return false;
    }
    char known[8];
    // The rest is checked again behind the first configured station, two digits wide: with
    // stations {3, 12} configured, "42X" is retried as "03X".
    std::snprintf(known, sizeof known, "%02d", configured.front() % 100);
    std::string otherwise;
    if (Check({known + text.substr(2), 0, std::nullopt}, &tag, &otherwise) != RC_OK) {
        return false;
    }
    *parsed = ParsedAddressOf(tag.address);
    // The parse is of the substitute station; the asked one is put back in its place.
    parsed->station = station;
    return true;
}

TagList Engine::ResolveTagFile(const TagFile &file) {
    TagList list;
    list.file = file.file;
    list.findings = file.findings;
    StationList stations;
    {
        // The station file name and configured set are copied under the lock and the resolve runs
        // outside it, since ParseAddress takes the same non-recursive lock.
        std::lock_guard<std::mutex> lock(driverCalls_);
        stations.file = checker_->StationFileName();
        std::vector<int> configured = checker_->ConfiguredStations();
        stations.stations.insert(configured.begin(), configured.end());
    }
    list.tags = ResolveTagAddresses(
        file,
        [this](const std::string &text, ParsedAddress *parsed, std::string *why) {
            return ParseAddress(text, parsed, why);
        },
        &stations, &list.findings);
    return list;
}

TagList Engine::ReadTagList(const std::string &path) {
    return ResolveTagFile(kelomr::ReadTagFile(path));
}

const std::vector<PolledTag> &Engine::SetTags(const std::vector<WantedTag> &tags) {
    tags_.clear();
    for (const WantedTag &wanted : tags) {
        PolledTag polled;
        polled.wanted = wanted;
        polled.checkResult = Check(wanted.request, &polled.tag, &polled.refusal);
        tags_.push_back(polled);
    }
    // One tally per tag, index for index with tags_; a refused tag keeps its refusal but no worker
    // polls it.
    tagTallies_.assign(tags_.size(), TagTally{});
    return tags_;
}

bool Engine::Start(EngineError *error) {
    // The stations of one FINS address are one controller: one worker.
    std::map<std::string, std::vector<int>> byAddress;
    std::vector<std::string> order;
    for (const PolledTag &tag : tags_) {
        if (!tag.Usable()) {
            continue;
        }
        std::string address = AddressOf(tag.Station());
        std::vector<int> &stations = byAddress[address];
        // order keeps addresses in the order their first tag appears, so worker numbering follows
        // the tag list.
        if (stations.empty()) {
            order.push_back(address);
        }
        // A station is listed once however many tags it has.
        if (std::find(stations.begin(), stations.end(), tag.Station()) == stations.end()) {
            stations.push_back(tag.Station());
        }
    }
    size_t count = order.size();
    // A workers setting of 0 or less means no cap.
    if (settings_.workers > 0) {
        count = std::min(count, static_cast<size_t>(settings_.workers));
    }
    std::vector<std::vector<int>> stationsOf(count);
    // Under a cap, addresses are dealt round-robin: 5 addresses and 2 workers give worker 1 the
    // 1st, 3rd and 5th, worker 2 the 2nd and 4th. With no usable tag, count is 0 and the loop does
    // not run.
    for (size_t i = 0; i < order.size(); ++i) {
        std::vector<int> &stations = stationsOf[i % count];
        stations.insert(stations.end(), byAddress[order[i]].begin(), byAddress[order[i]].end());
    }
    std::lock_guard<std::mutex> lock(workersMutex_);
    for (size_t w = 0; w < count; ++w) {
        std::vector<size_t> tags;
        // Each worker gets the indexes into tags_ of the usable tags on its stations.
        for (size_t i = 0; i < tags_.size(); ++i) {
            const std::vector<int> &stations = stationsOf[w];
            if (tags_[i].Usable() &&
                std::find(stations.begin(), stations.end(), tags_[i].Station()) != stations.end()) {
                tags.push_back(i);
            }
        }
        auto worker = std::make_unique<Worker>(*context_, static_cast<int>(w) + 1, stationsOf[w], tags);
        std::string why;
        if (!worker->StartInstance(&why)) {
            error->kind = EngineError::Kind::START_FAILED;
            error->text = why;
            return false;
        }
        workers_.push_back(std::move(worker));
    }
    for (std::unique_ptr<Worker> &worker : workers_) {
        // Each running worker counts as one producer of events, as each write does in SubmitWrite;
        // WaitEvent reports ENDED only once all of them have closed.
        events_.OpenProducer();
        worker->Run();
    }
    started_ = true;
    // Stop sets stopping_ before it takes workersMutex_, which Start holds here; checking the flag
    // stops the workers a concurrent Stop could not reach yet.
    if (stopping_) {
        for (std::unique_ptr<Worker> &worker : workers_) {
            worker->Stop();
        }
    }
    return true;
}

size_t Engine::WorkerCount() const {
    std::lock_guard<std::mutex> lock(workersMutex_);
    return workers_.size();
}

std::vector<std::string> Engine::DescribePlans() const {
    std::lock_guard<std::mutex> lock(workersMutex_);
    std::vector<std::string> lines;
    for (const std::unique_ptr<Worker> &worker : workers_) {
        std::vector<std::string> plans = worker->DescribePlans();
        lines.insert(lines.end(), plans.begin(), plans.end());
    }
    return lines;
}

Worker *Engine::AddWorker(int station, std::string *error) {
    std::string address = AddressOf(station);
    // A worker already serving a station of the same address takes the new station, as Start
    // groups them.
    for (std::unique_ptr<Worker> &worker : workers_) {
        for (int served : worker->Stations()) {
            if (AddressOf(served) == address) {
                worker->AddStation(station);
                return worker.get();
            }
        }
    }
    if (settings_.workers > 0 && workers_.size() >= static_cast<size_t>(settings_.workers)) {
        // At the cap workers_ has at least one worker; the one with the fewest stations takes the
        // new station, and the strict comparison keeps the earlier worker on ties.
        Worker *fewest = workers_.front().get();
        for (std::unique_ptr<Worker> &worker : workers_) {
            fewest = worker->Stations().size() < fewest->Stations().size() ? worker.get() : fewest;
        }
        fewest->AddStation(station);
        return fewest;
    }
    // The worker number follows the current count, and the new worker has only this station and no
    // polled tags.
    auto worker = std::make_unique<Worker>(*context_, static_cast<int>(workers_.size()) + 1, std::vector<int>{station},
                                           std::vector<size_t>{});
    if (!worker->StartInstance(error)) {
        return nullptr;
    }
    worker->Run();
    workers_.push_back(std::move(worker));
    return workers_.back().get();
}

uint64_t Engine::SubmitWrite(const Tag &tag, std::vector<Value> values, const std::string &name) {
    // Tickets start at 1 and rise by one per write.
    uint64_t ticket = ++lastTicket_;
    events_.OpenProducer();
    // The write counts as a producer, closed by TellNotSent on the not-sent paths, and started_
    // lets WaitEvent wait for its result even without Start.
    started_ = true;
    std::lock_guard<std::mutex> lock(workersMutex_);
    if (stopping_) {
        TellNotSent(ticket, name, "not sent: polling stopped; nothing was written");
        return ticket;
    }
    int station = tag.address.station;
    Worker *worker = nullptr;
    for (std::unique_ptr<Worker> &candidate : workers_) {
        // The last worker serving the station wins; when none serves it, one is added.
        worker = candidate->Serves(station) ? candidate.get() : worker;
    }
    std::string why;
    if (worker == nullptr && (worker = AddWorker(station, &why)) == nullptr) {
        TellNotSent(ticket, name, "not sent: " + why + "; nothing was written");
        return ticket;
    }
    WriteJob job{ticket, name, tag, std::move(values)};
    if (!worker->Submit(std::move(job))) {
        TellNotSent(ticket, name, "not sent: polling had ended; nothing was written");
    }
    return ticket;
}

void Engine::TellNotSent(uint64_t ticket, const std::string &name, const std::string &why) {
    Event event;
    event.kind = EventKind::WRITE_DONE;
    event.write.ticket = ticket;
    event.write.name = name;
    event.write.result = RC_LINK_ERROR;
    event.write.sent = false;
    event.write.explanation.push_back(why);
    events_.PushUnbounded(std::move(event));
    events_.CloseProducer();
}

WriteDone Engine::WriteAndWait(const Tag &tag, std::vector<Value> values, const std::string &name) {
    uint64_t ticket = SubmitWrite(tag, std::move(values), name);
    for (;;) {
        Event event;
        // Every write gets its result: the worker's or "not sent".
        WaitResult waited = events_.Pop(&event, std::chrono::steady_clock::now() + std::chrono::hours(1));
        // The hour-long deadline only bounds each wait; the loop keeps waiting for the ticket.
        if (waited == WaitResult::TIMEOUT) {
            continue;
        }
        if (waited == WaitResult::ENDED) {
            WriteDone lost;
            lost.ticket = ticket;
            lost.name = name;
            lost.result = RC_LINK_ERROR;
            lost.sent = false;
            lost.explanation.push_back("not sent: polling ended; nothing was written");
            return lost;
        }
        if (event.kind == EventKind::WRITE_DONE && event.write.ticket == ticket) {
            return event.write;
        }
        // Any other event is kept in held_, in arrival order, for WaitEvent.
        held_.push_back(std::move(event));
    }
}

WaitResult Engine::WaitEvent(Event *event, std::chrono::steady_clock::time_point deadline) {
    // Held events go out first, before anything newer in the queue.
    if (!held_.empty()) {
        *event = std::move(held_.front());
        held_.pop_front();
        return WaitResult::EVENT;
    }
    // Before Start or any write nothing produces events, so the queue would never end.
    if (!started_) {
        return WaitResult::ENDED;
    }
    return events_.Pop(event, deadline);
}

void Engine::Stop() {
    // Set before the lock so that a Start holding workersMutex_ sees it and stops its own workers,
    // and SubmitWrite sees it under the lock.
    stopping_ = true;
    events_.Unbound();
    std::lock_guard<std::mutex> lock(workersMutex_);
    for (std::unique_ptr<Worker> &worker : workers_) {
        worker->Stop();
    }
}

void Engine::Finish() {
    // Finish runs once, whether the front end or the destructor calls it.
    if (finished_) {
        return;
    }
    finished_ = true;
    Stop();
    // The pointers are copied under workersMutex_ and the joins run without it, so a Stop from
    // another thread is not blocked meanwhile.
    std::vector<Worker *> workers;
    {
        std::lock_guard<std::mutex> lock(workersMutex_);
        for (std::unique_ptr<Worker> &worker : workers_) {
            workers.push_back(worker.get());
        }
    }
    for (Worker *worker : workers) {
        worker->Join();
    }
    // The counters before the instances stop and close their units.
    for (Worker *worker : workers) {
        std::vector<StationTally> tallies = worker->StationTallies();
        stationTallies_.insert(stationTallies_.end(), tallies.begin(), tallies.end());
    }
    // The station tallies of all workers are ordered by station number.
    std::sort(stationTallies_.begin(), stationTallies_.end(),
              [](const StationTally &a, const StationTally &b) { return a.station < b.station; });
    for (Worker *worker : workers) {
        worker->StopInstance();
    }
    if (checker_) {
        // The checker stops last, through the same lock as every other stop.
        StopOne(*checker_);
    }
}

std::vector<TagTally> Engine::TagTallies() const {
    std::vector<TagTally> tallies = tagTallies_;
    // Names and refusals are taken from tags_ when read; the bound covers both vectors should
    // their sizes differ.
    for (size_t i = 0; i < tallies.size() && i < tags_.size(); ++i) {
        tallies[i].name = tags_[i].wanted.name;
        tallies[i].refused = !tags_[i].Usable();
    }
    return tallies;
}

} // namespace kelomr
