/*
 * Runs a poll from check to summary. CheckEntries gives the tags to the engine and marks the
 * refused ones. RunPollLoop then chooses an output, shows every row, starts the engine, and feeds
 * each engine event to TakeEvent, either from its own wait loop (TakeEvents) or through the plan's
 * drive callback. TakeEvent updates a row with TakeReading, logs changes, keeps the worst exit
 * code and the highest round shown, and passes rows, round ends and writes on. The order matters:
 * the log is held while the table owns the terminal, and it is released only after the output
 * finishes; the engine finishes before its tallies are read for the summary.
 */
#include "host/cli/poll_loop.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include <nlohmann/json.hpp>

#include "host/cli/exit_codes.h"
#include "host/cli/stop_signal.h"

namespace kelomr {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string StationText(int station) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", station);
    return text;
}

// The tags as the engine reads them, and what its check found of each.
bool CheckEntries(Engine &engine, LogView &log, std::vector<PollEntry> &entries, int *worst) {
    std::vector<WantedTag> wantedTags;
    for (const PollEntry &entry : entries) {
        WantedTag wanted;
        wanted.name = entry.name;
        wanted.request = entry.request;
        wanted.interval = entry.interval;
        wanted.typed = entry.typed;
        wantedTags.push_back(wanted);
    }
    const std::vector<PolledTag> &tags = engine.SetTags(wantedTags);
    bool anyUsable = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        PollEntry &entry = entries[i];
        entry.tag = tags[i].tag;
        entry.checkResult = tags[i].checkResult;
        entry.refusal = tags[i].refusal;
        *worst = WorseExit(*worst, ExitForResult(entry.checkResult));
        if (entry.Usable()) {
            anyUsable = true;
            continue;
        }
        entry.state = RowState::DONE;
        entry.problem = FailureHeadline(entry.name, entry.checkResult) + ": " + entry.refusal;
        log.Alert(entry.problem);
    }
    return anyUsable;
}

// A failure is told when it starts or changes, and a recovery once, so a
// controller that stays down does not flood the log.
void TellChange(LogView &log, const PollEntry &entry) {
    // Relies on previousResult still holding the prior reading's result, since TakeEvent updates
    // it only after this call; e.g. LINK, LINK, OK alerts at the first LINK and at OK only.
    int result = entry.last.result;
    if (result == RC_OK && entry.previousResult != RC_OK) {
        log.Alert(entry.name + ": RC_OK again");
    } else if (result != RC_OK && entry.previousResult != result) {
        log.Alert(entry.problem);
    }
}

// Called only for STATION_DOWN and STATION_BACK; anything other than DOWN is told as a return.
void TellStation(LogView &log, const Event &event) {
    const StationChange &change = event.change;
    char seconds[32];
    if (event.kind == EventKind::STATION_DOWN) {
        std::snprintf(seconds, sizeof seconds, "%.1f s", change.nextTrySeconds);
        log.Alert("station " + StationText(change.station) + " set aside after RC_LINK_ERROR" +
                  (change.reason.empty() ? "" : " (" + change.reason + ")") + "; next try in " + seconds +
                  ", the wait doubling up to 30 s while it does not answer");
    } else {
        std::snprintf(seconds, sizeof seconds, "%.1f s", change.asideSeconds);
        log.Alert("station " + StationText(change.station) + " answers again after " + seconds + " set aside");
    }
}

// The rounds every worker has done: the fewest of any scan class.
class RoundCount {
  public:
    void Take(const RoundEnd &round) { done_[{round.worker, round.intervalMs}] = round.round; }
    long Fewest() const {
        long fewest = -1;
        for (const auto &[key, rounds] : done_) {
            fewest = fewest < 0 ? rounds : std::min(fewest, rounds);
        }
        return fewest < 0 ? 0 : fewest;
    }

  private:
    std::map<std::pair<int, double>, long> done_;
};

struct LoopState {
    int worst = EXIT_ALL_GOOD;
    // BeginRound fires only when a reading's round exceeds this, so each round starts once, even
    // though its readings come from several workers; a slower worker's older round never restarts
    // it.
    long shownRound = 0;
    RoundCount rounds;
};

void TakeEvent(Session &session, PollPlan &plan, PollOutput &output, const Event &event, LoopState &state) {
    switch (event.kind) {
    case EventKind::READING: {
        PollEntry &entry = plan.entries[event.reading.tag];
        TakeReading(entry, event.reading);
        TellChange(session.Log(), entry);
        entry.previousResult = entry.last.result;
        state.worst = WorseExit(state.worst, ExitForResult(entry.last.result));
        if (entry.round > state.shownRound) {
            state.shownRound = entry.round;
            output.BeginRound(static_cast<int>(entry.round), event.reading.time);
        }
        output.Row(entry, event.reading.time);
        break;
    }
    case EventKind::STATION_DOWN:
    case EventKind::STATION_BACK:
        TellStation(session.Log(), event);
        break;
    case EventKind::WRITE_DONE:
        if (plan.writeDone) {
            plan.writeDone(event.write);
        }
        break;
    case EventKind::ROUND_END:
        state.rounds.Take(event.roundEnd);
        output.EndRound();
        if (plan.afterRound) {
            plan.afterRound(event.roundEnd);
        }
        break;
    }
}

// Events until the engine ends, a stop, the plan's time or a closed
// output; the reason it ended, for the summary.
std::string TakeEvents(Session &session, PollPlan &plan, PollOutput &output, LoopState &state) {
    Engine &engine = session.GetEngine();
    auto start = SteadyClock::now();
    std::optional<SteadyClock::time_point> end;
    if (plan.seconds > 0) {
        end = start + std::chrono::seconds(plan.seconds);
    }
    std::string ending;
    for (;;) {
        auto deadline = SteadyClock::now() + IDLE_SLICE;
        Event event;
        WaitResult waited = engine.WaitEvent(&event, end ? std::min(deadline, *end) : deadline);
        if (waited == WaitResult::ENDED) {
            return !ending.empty() ? ending : StopRequested() ? StopSignalName() : "--count";
        }
        if (waited == WaitResult::EVENT) {
            TakeEvent(session, plan, output, event, state);
        } else {
            output.Tick();
        }
        if (!ending.empty()) {
            continue; // the transfers in hand end and are told
        }
        if (StopRequested()) {
            ending = StopSignalName();
        } else if (std::ferror(stdout)) {
            ending = "output closed";
        } else if (end && SteadyClock::now() >= *end) {
            ending = "time up";
        }
        if (!ending.empty()) {
            engine.Stop();
        }
    }
}

// The statistics on standard error and, as JSON, in the plan's file.
void TellSummary(Engine &engine, const PollPlan &plan, PollSummary *summary) {
    // The tallies are read only here, after engine.Finish in RunPollLoop, so they cover the whole
    // poll.
    summary->tags = engine.TagTallies();
    summary->stations = engine.StationTallies();
    if (plan.summary) {
        for (const std::string &line : SummaryLines(*summary)) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }
    if (plan.statsFile != nullptr) {
        std::string json = SummaryJson(*summary).dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
        std::fprintf(plan.statsFile, "%s\n", json.c_str());
        if (std::fflush(plan.statsFile) != 0 || std::ferror(plan.statsFile)) {
            Complain("could not write the statistics file: " + std::string(std::strerror(errno)));
        }
    }
}

// How long the stop watch waits after a second Ctrl-C before QuitNow; 1000 ms when no positive
// time-out is set.
std::chrono::milliseconds GraceOf(const PollPlan &plan) {
    return std::chrono::milliseconds(plan.timeoutMs > 0 ? plan.timeoutMs : 1000);
}

} // namespace

// A failed reading keeps the last good values, typedShown and shownAt, so a row can still show
// them with their age. `changed` compares only successful readings, after the first one shown.
// hasRead stays true once any transfer is made.
void TakeReading(PollEntry &entry, const Reading &reading) {
    entry.last.result = reading.result;
    entry.last.values = reading.values;
    entry.last.latencyMs = reading.latencyMs;
    entry.transferredNow = reading.transferred;
    entry.setAside = !reading.transferred && reading.result != RC_OK;
    entry.downSince = reading.downSince;
    entry.nextTry = reading.nextTry;
    entry.hasRead = entry.hasRead || reading.transferred;
    entry.round = reading.round;
    entry.state = RowState::DONE;
    entry.changed = false;
    if (reading.result == RC_OK) {
        entry.changed = entry.hasShown && reading.values != entry.shown;
        entry.changes += entry.changed ? 1 : 0;
        entry.shown = reading.values;
        entry.typedShown = reading.typed;
        entry.shownAt = reading.time;
        entry.hasShown = true;
        entry.problem.clear();
    } else {
        entry.problem = FailureText(entry.name, reading.result, reading.explanation);
    }
}

PollEntry EntryOfRow(const ResolvedTag &tag, std::chrono::milliseconds otherwise) {
    PollEntry entry;
    entry.name = tag.row.name;
    entry.note = tag.row.description;
    entry.request = TypedRequest(tag);
    entry.interval = std::chrono::duration_cast<std::chrono::milliseconds>(IntervalOf(tag, otherwise));
    entry.typed = tag;
    return entry;
}

// The entry is reset first, so a failure leaves a default entry; only name and request are set,
// and the interval stays 1000 ms.
bool ParsePollEntry(const std::string &text, std::optional<int> valueType, PollEntry *entry, std::string *why) {
    *entry = PollEntry{};
    WantedTag wanted;
    if (!ParseWantedTag(text, valueType, &wanted, why)) {
        return false;
    }
    entry->name = wanted.name;
    entry->request = wanted.request;
    return true;
}

// When the table owns standard output, the log is held so that its texts go beneath the table. If
// no tag is usable, the hold is released and the recent log lines are printed to standard error,
// since no table will show them. An output from the plan belongs to the caller and leaves the log
// unheld.
int RunPollLoop(Session &session, PollPlan &plan) {
    Engine &engine = session.GetEngine();
    InstallStopHandlers();
    // The table owns the terminal from here on; texts go beneath it.
    Format format = ResolveFormat(plan.format, stdout);
    session.Log().Hold(plan.output == nullptr && format == Format::TABLE);
    LoopState state;
    if (!CheckEntries(engine, session.Log(), plan.entries, &state.worst)) {
        session.Log().Hold(false);
        for (const std::string &line : session.Log().Recent()) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        return state.worst;
    }
    std::unique_ptr<PollOutput> ownOutput;
    if (plan.output == nullptr) {
        ownOutput = MakePollOutput(format, stdout, session.Log(), plan.title, plan.entries);
    }
    PollOutput *output = plan.output != nullptr ? plan.output : ownOutput.get();
    // Every row is shown from the start, pending until it is read; a tag
    // the check refused is told once, before any reading.
    WallTime now = std::chrono::system_clock::now();
    // Round 1 starts before anything is shown, so the refused rows land in it.
    output->BeginRound(1, now);
    for (const PollEntry &entry : plan.entries) {
        if (!entry.Usable()) {
            output->Row(entry, now);
        }
    }
    EngineError error;
    if (!engine.Start(&error)) {
        output->Finish();
        session.Log().Hold(false);
        Complain(error.text);
        return EXIT_SOFTWARE;
    }
    if (plan.showPlan) {
        for (const std::string &line : engine.DescribePlans()) {
            session.Log().Note(line);
        }
    }
    PollSummary summary;
    auto start = SteadyClock::now();
    {
        // The first signal stops the engine and tells the output; if the poll still runs after the
        // grace time, QuitNow restores the terminal. The watch ends with this block, before the
        // output finishes.
        StopWatch watch(
            [output, &engine](int signals) {
                engine.Stop();
                output->StopHeard(signals);
            },
            GraceOf(plan), [output] { output->QuitNow(); });
        if (plan.drive) {
            plan.drive([&](const Event &event) { TakeEvent(session, plan, *output, event, state); });
            summary.ending = StopRequested() ? StopSignalName() : "--count";
        } else {
            summary.ending = TakeEvents(session, plan, *output, state);
        }
        // Every transfer has ended here: a second Ctrl-C has nothing left to cut short.
    }
    output->Finish();
    session.Log().Hold(false);
    engine.Finish();
    if (engine.LostTexts() > 0) {
        session.Log().Alert(std::to_string(engine.LostTexts()) + " driver texts were lost: out of memory");
    }
    // The fewest rounds of any worker, so the summary counts only rounds every worker completed.
    summary.rounds = state.rounds.Fewest();
    summary.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    TellSummary(engine, plan, &summary);
    // A stop signal exits 0 even after failures; otherwise the worst result's code.
    return StopRequested() ? EXIT_ALL_GOOD : state.worst;
}

} // namespace kelomr
