/*
 * Runs one polling thread for a set of stations. The constructor groups the worker's tags by poll
 * interval into scan classes, each with its own ReadPlan. Run builds a ScanSchedule over those
 * intervals and starts Loop. Loop alternates queued writes with due rounds and otherwise sleeps on
 * wake_ until a write, a stop or the next due time. Submit, Stop and Loop share writes_ and ended_
 * under mutex_. Each reading, write answer, round end and station up or down change is pushed to
 * context_.events. When set-aside is on, health_ tracks stations that stopped answering so their
 * tags can be skipped until a retry time.
 */
#include "host/engine/worker.h"

#include <algorithm>
#include <cstdio>

#include "host/engine/typed_tag.h"

namespace kelomr {

namespace {

std::string Joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += (text.empty() ? "" : "; ") + line;
    }
    return text;
}

double Seconds(Duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// For example, {3, 12} gives "stations 03 12" and {7} gives "station 07".
std::string StationsText(const std::vector<int> &stations) {
    std::string text = stations.size() == 1 ? "station" : "stations";
    for (int station : stations) {
        char number[24];
        std::snprintf(number, sizeof number, " %02d", station);
        text += number;
    }
    return text;
}

} // namespace

Worker::Worker(WorkerContext &context, int id, std::vector<int> stations, const std::vector<size_t> &tags)
    : context_(context), id_(id), stations_(std::move(stations)) {
    // std::map keeps intervals in ascending order, so classes_ runs from the shortest interval to
    // the longest, which ShortestInterval relies on.
    std::map<Duration, std::vector<size_t>> byInterval;
    for (size_t index : tags) {
        byInterval[context_.tags[index].wanted.interval].push_back(index);
    }
    for (auto &[interval, members] : byInterval) {
        std::vector<const Tag *> planned;
        for (size_t index : members) {
            planned.push_back(&context_.tags[index].tag);
        }
        ScanClass scanClass;
        scanClass.interval = interval;
        scanClass.tags = members;
        // `planned` points into context_.tags, so that vector must keep its elements in place
        // while the plan is used.
        scanClass.plan = std::make_unique<ReadPlan>(planned, context_.settings.reading, context_.checkBlock);
        classes_.push_back(std::move(scanClass));
    }
}

Worker::~Worker() {
    Stop();
    Join();
}

bool Worker::Serves(int station) const {
    return std::find(stations_.begin(), stations_.end(), station) != stations_.end();
}

void Worker::AddStation(int station) {
    if (!Serves(station)) {
        stations_.push_back(station);
    }
}

bool Worker::StartInstance(std::string *error) {
    instance_ = std::make_unique<Instance>(context_.driver, context_.router, id_);
    instance_->ExplainWithDriverTexts(context_.settings.explainWithDriverTexts);
    instance_->ExplainUnconfigured(context_.settings.explainUnconfigured);
    // The engine's first instance told of this station file already.
    instance_->TellStartAndStop(false);
    return context_.startInstance(*instance_, error);
}

void Worker::StopInstance() {
    if (instance_) {
        context_.stopInstance(*instance_);
    }
}

void Worker::Run() {
    if (Polls()) {
        std::vector<Duration> intervals;
        for (const ScanClass &scanClass : classes_) {
            intervals.push_back(scanClass.interval);
        }
        // A worker that does not poll gets no schedule, so Loop waits only for writes or a stop.
        schedule_ = std::make_unique<ScanSchedule>(intervals, context_.clock.Now(), context_.settings.rounds);
    }
    thread_ = std::thread([this] { Loop(); });
}

bool Worker::Submit(WriteJob job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Once Loop has taken the last jobs, later submissions are refused, so a job is never
        // queued with no thread to answer it.
        if (ended_) {
            return false;
        }
        writes_.push_back(std::move(job));
    }
    wake_.notify_all();
    return true;
}

void Worker::Stop() {
    stopping_ = true;
    {
        // Taken so that a worker about to wait sees the flag first.
        std::lock_guard<std::mutex> lock(mutex_);
    }
    wake_.notify_all();
}

void Worker::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Worker::Loop() {
    for (;;) {
        // Writes run first on every pass, so a queued write waits for at most one tag read, not a
        // whole round.
        DoWrites();
        if (Stopping()) {
            break;
        }
        if (schedule_) {
            if (std::optional<size_t> due = schedule_->Due(context_.clock.Now())) {
                RunRound(*due);
                continue;
            }
            // A finished schedule, for example when a set number of rounds is done, ends the loop
            // as a stop would.
            if (schedule_->Done()) {
                break;
            }
        }
        std::unique_lock<std::mutex> lock(mutex_);
        auto woken = [this] { return !writes_.empty() || Stopping(); };
        std::optional<SteadyTime> next = schedule_ ? schedule_->NextDue() : std::nullopt;
        if (next) {
            // If the due time has already passed, the duration is zero or negative and wait_for
            // returns at once.
            wake_.wait_for(lock, *next - context_.clock.Now(), woken);
        } else {
            wake_.wait(lock, woken);
        }
    }
    std::deque<WriteJob> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        left.swap(writes_);
    }
    // Jobs left at the end are still written if the loop ended because the schedule was done;
    // after a stop each is answered as not sent.
    for (WriteJob &job : left) {
        if (Stopping()) {
            TellNotSent(job);
        } else {
            DoWrite(job);
        }
    }
    if (Polls()) {
        context_.events.CloseProducer();
    }
}

void Worker::RunRound(size_t scanClass) {
    ScanClass &reading = classes_[scanClass];
    SteadyTime start = context_.clock.Now();
    long number = schedule_->Start(scanClass, start);
    PlannedRound round(*instance_, *reading.plan);
    // For each station, lastReading keeps the time its last tag read finished in this round. The
    // station's round time runs from the round's start to that moment.
    std::map<int, SteadyTime> lastReading;
    for (size_t position = 0; position < reading.tags.size(); ++position) {
        DoWrites();
        if (Stopping()) {
            // A round cut short also pushes no ROUND_END event.
            return; // a round cut short has no round time
        }
        ReadTag(scanClass, position, round, number, &lastReading);
    }
    for (const auto &[station, end] : lastReading) {
        roundMs_[station].Add(Milliseconds(end - start));
    }
    Event event;
    event.kind = EventKind::ROUND_END;
    event.roundEnd = {id_, Milliseconds(reading.interval), number, Milliseconds(context_.clock.Now() - start)};
    context_.events.Push(std::move(event));
}

void Worker::ReadTag(size_t scanClass, size_t position, PlannedRound &round, long number,
                     std::map<int, SteadyTime> *lastReading) {
    const ScanClass &reading = classes_[scanClass];
    size_t index = reading.tags[position];
    int station = context_.tags[index].Station();
    TagTally &tally = context_.tagTallies[index];
    Event event;
    event.kind = EventKind::READING;
    Reading &read = event.reading;
    read.tag = index;
    read.round = number;
    SteadyTime now = context_.clock.Now();
    // A station set aside is not contacted. The tag is reported as a link error with the down text
    // and reason, and it is tallied as skipped with zero latency.
    if (context_.settings.setAside && health_.SetAside(station, now)) {
        read.result = RC_LINK_ERROR;
        const StationDown &down = *health_.Down(station);
        read.explanation.push_back(health_.DownText(station, now));
        if (!down.reason.empty()) {
            read.explanation.push_back(down.reason);
        }
        read.downSince = down.since;
        // nextTry is on the steady clock; adding the remaining steady wait to the wall clock's now
        // gives the wall time shown to the user.
        read.nextTry = context_.clock.WallNow() + std::chrono::duration_cast<WallTime::duration>(down.nextTry - now);
        tally.Count(Outcome::SKIPPED, 0);
    } else {
        TagReading answer = round.Read(position);
        read.result = answer.transfer.result;
        read.values = std::move(answer.transfer.values);
        read.latencyMs = answer.transfer.latencyMs;
        read.transferred = true;
        read.explanation = std::move(answer.explanation);
        (*lastReading)[station] = context_.clock.Now();
        // Judge runs before typing, so a row whose words cannot be typed still counts as its
        // station having answered.
        Judge(station, read.result, reading.interval, read.explanation);
        TypeReading(context_.tags[index], read);
        tally.Count(OutcomeOf(read.result), read.latencyMs);
    }
    read.time = context_.clock.WallNow();
    context_.events.Push(std::move(event));
}

// A row of the tag file: its words as its type. Words that make no value
// of it fail the reading as an item the controller gave but the row cannot
// take; its station answered all the same.
void Worker::TypeReading(const PolledTag &tag, Reading &read) {
    const ResolvedTag *typed = tag.Typed();
    // Plain tags, and readings that already failed, keep their raw values.
    if (typed == nullptr || read.result != RC_OK) {
        return;
    }
    TypedValue value;
    std::string why;
    if (DecodeTypedReading(*typed, read.values, &value, &why)) {
        read.typed = std::move(value);
        return;
    }
    read.result = RC_ITEM_ERROR;
    read.values.clear();
    read.explanation = {why};
}

void Worker::Judge(int station, int result, Duration interval, const std::vector<std::string> &explanation) {
    // With set-aside off, no station health is kept and no up or down events are sent.
    if (!context_.settings.setAside) {
        return;
    }
    SteadyTime now = context_.clock.Now();
    Event event;
    // A link error reports STATION_DOWN only when health_.Failed returns true. Any other result,
    // item errors included, counts as an answer and brings back a station that was down.
    if (result == RC_LINK_ERROR) {
        if (!health_.Failed(station, now, context_.clock.WallNow(), interval, Joined(explanation))) {
            return;
        }
        const StationDown &down = *health_.Down(station);
        event.kind = EventKind::STATION_DOWN;
        event.change = {station, down.since, Seconds(down.backoff), 0, down.reason};
    } else {
        const StationDown *down = health_.Down(station);
        if (down == nullptr) {
            return;
        }
        event.kind = EventKind::STATION_BACK;
        event.change = {station, down->since, 0, Seconds(now - down->downAt), {}};
        health_.Answered(station, now);
    }
    context_.events.Push(std::move(event));
}

void Worker::DoWrites() {
    for (;;) {
        WriteJob job;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (writes_.empty()) {
                return;
            }
            // The job is taken out under the lock and run outside it, so Submit is never blocked
            // by a transfer in progress.
            job = std::move(writes_.front());
            writes_.pop_front();
        }
        if (Stopping()) {
            TellNotSent(job);
        } else {
            DoWrite(job);
        }
    }
}

void Worker::DoWrite(WriteJob &job) {
    Event event;
    event.kind = EventKind::WRITE_DONE;
    WriteDone &done = event.write;
    done.ticket = job.ticket;
    done.name = job.name;
    Transfer transfer = WriteTag(*instance_, job.tag, job.values);
    done.result = transfer.result;
    done.latencyMs = transfer.latencyMs;
    if (transfer.result != RC_OK) {
        done.explanation = ExplainFailure(*instance_, job.tag, transfer.result);
    }
    // A write to a station set aside is tried all the same: it is an
    // operator's intent, and an answer brings the station back.
    Judge(job.tag.address.station, transfer.result, ShortestInterval(), done.explanation);
    context_.events.Push(std::move(event));
    context_.events.CloseProducer();
}

void Worker::TellNotSent(WriteJob &job) {
    Event event;
    event.kind = EventKind::WRITE_DONE;
    event.write.ticket = job.ticket;
    event.write.name = job.name;
    event.write.result = RC_LINK_ERROR;
    event.write.sent = false;
    event.write.explanation.push_back("not sent: polling stopped before the write's turn; nothing was written");
    context_.events.Push(std::move(event));
    context_.events.CloseProducer();
}

Duration Worker::ShortestInterval() const {
    // The constructor sorted the classes by ascending interval, so the front one is the shortest.
    // With no classes, one second is used.
    return classes_.empty() ? std::chrono::seconds(1) : classes_.front().interval;
}

std::vector<StationTally> Worker::StationTallies() const {
    std::vector<StationTally> tallies;
    SteadyTime now = context_.clock.Now();
    for (int station : stations_) {
        StationTally tally;
        tally.station = station;
        if (instance_) {
            tally.address = instance_->StationAddress(station);
            GwCounters counters{};
            GwUnitHandle unit = instance_->UnitHandle(station);
            // Counters are filled only when an instance exists, the station has a nonzero unit
            // handle and the driver returns them; otherwise the tally keeps its defaults.
            if (unit != 0 && context_.driver.UnitCounters(unit, &counters)) {
                tally.counters = counters;
            }
        }
        auto round = roundMs_.find(station);
        if (round != roundMs_.end()) {
            tally.roundMs = round->second;
        }
        tally.asideSeconds = Seconds(health_.AsideTime(station, now));
        tallies.push_back(tally);
    }
    return tallies;
}

std::vector<std::string> Worker::DescribePlans() const {
    std::vector<std::string> lines;
    for (const ScanClass &scanClass : classes_) {
        std::vector<std::string> plan = scanClass.plan->Describe();
        char every[48];
        std::snprintf(every, sizeof every, "every %g ms", Milliseconds(scanClass.interval));
        // Only the plan's first line gets the prefix, for example "station 03, every 500 ms, ";
        // the later lines follow it unchanged.
        plan.front() = StationsText(stations_) + ", " + every + ", " + plan.front();
        lines.insert(lines.end(), plan.begin(), plan.end());
    }
    return lines;
}

} // namespace kelomr
