#include "host/cli/poll_loop.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <nlohmann/json.hpp>

#include "host/cli/exit_codes.h"
#include "host/cli/poll_output.h"
#include "host/cli/stop_signal.h"

namespace kelomr {

namespace {

using Clock = std::chrono::steady_clock;

void CheckEntries(Instance &instance, std::vector<PollEntry> &entries) {
    for (PollEntry &entry : entries) {
        entry.checkResult = CheckTag(instance, entry.request, &entry.tag, &entry.refusal);
        if (!entry.Usable()) {
            entry.problem = FailureHeadline(entry.name, entry.checkResult) + ": " + entry.refusal;
            instance.Log().Notice(NoticeLevel::ALERT, entry.problem);
        }
    }
}

// A failure is told when it starts or changes, and a recovery once, so a
// controller that stays down does not flood the log.
void TellChange(Instance &instance, const PollEntry &entry) {
    int result = entry.last.result;
    if (result == RC_OK && entry.previousResult != RC_OK) {
        instance.Log().Notice(NoticeLevel::ALERT, entry.name + ": RC_OK again");
    } else if (result != RC_OK && entry.previousResult != result) {
        instance.Log().Notice(NoticeLevel::ALERT, entry.problem);
    }
}

std::string FailureText(const PollEntry &entry, const std::vector<std::string> &explanation) {
    std::string text = FailureHeadline(entry.name, entry.last.result);
    for (const std::string &line : explanation) {
        text += "; " + line;
    }
    return text;
}

std::string StationText(int station) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", station);
    return text;
}

std::vector<const Tag *> UsableTags(const std::vector<PollEntry> &entries) {
    std::vector<const Tag *> tags;
    tags.reserve(entries.size());
    for (const PollEntry &entry : entries) {
        tags.push_back(entry.Usable() ? &entry.tag : nullptr);
    }
    return tags;
}

bool TimeIsUp(const PollPlan &plan, Clock::time_point start) {
    return plan.seconds > 0 && Clock::now() - start >= std::chrono::seconds(plan.seconds);
}

Clock::time_point NextRound(const PollPlan &plan, Clock::time_point start, Clock::time_point roundStart) {
    auto next = roundStart + std::chrono::milliseconds(plan.intervalMs);
    if (plan.seconds > 0) {
        next = std::min(next, start + std::chrono::seconds(plan.seconds));
    }
    return next;
}

std::chrono::milliseconds GraceOf(const PollPlan &plan) {
    return std::chrono::milliseconds(plan.timeoutMs > 0 ? plan.timeoutMs : 1000);
}

// One round: the tags in order until a stop signal, each from its planned
// read; the worst exit so far.
void RunRound(Instance &instance, PollPlan &plan, ReadPlan &readPlan, PollOutput &output, int *worst) {
    RoundState round;
    StartRound(plan.entries, &round);
    PlannedRound reads(instance, readPlan);
    for (size_t index = 0; index < plan.entries.size(); ++index) {
        PollEntry &entry = plan.entries[index];
        PollEntryInRound(instance, round, entry, [&reads, index] { return reads.Read(index); });
        if (entry.Usable()) {
            int exit = entry.state == RowState::SKIPPED ? EXIT_LINK_ERROR : ExitForResult(entry.last.result);
            *worst = WorseExit(*worst, exit);
        }
        output.Row(entry, std::chrono::system_clock::now());
        if (plan.betweenReads) {
            plan.betweenReads();
        }
        if (StopRequested()) {
            break;
        }
    }
}

// Sleeps until `deadline` or a stop, doing the plan's work between reads
// meanwhile; false when a stop cut the wait short.
bool WaitForRound(const PollPlan &plan, Clock::time_point deadline) {
    if (!plan.betweenReads) {
        return !SleepUnlessStopped(deadline);
    }
    while (Clock::now() < deadline) {
        if (SleepUnlessStopped(std::min(deadline, Clock::now() + IDLE_SLICE))) {
            return false;
        }
        plan.betweenReads();
    }
    return true;
}

// Rounds until the plan's end, a stop signal or a closed output; the reason
// it ended, for the summary.
std::string RunRounds(Instance &instance, PollPlan &plan, ReadPlan &readPlan, PollOutput &output,
                      Clock::time_point start, long *rounds, int *worst) {
    for (int round = 1;; ++round) {
        auto roundStart = Clock::now();
        if (plan.beforeRound) {
            plan.beforeRound(round);
        }
        output.BeginRound(round, std::chrono::system_clock::now());
        RunRound(instance, plan, readPlan, output, worst);
        output.EndRound();
        *rounds = round;
        if (StopRequested()) {
            return "Ctrl-C";
        }
        if (std::ferror(stdout)) {
            return "output closed";
        }
        if (plan.rounds && round >= *plan.rounds) {
            return "--count";
        }
        if (TimeIsUp(plan, start) ||
            (WaitForRound(plan, NextRound(plan, start, roundStart)) && TimeIsUp(plan, start))) {
            return "time up";
        }
        if (StopRequested()) {
            return "Ctrl-C";
        }
    }
}

std::vector<StationTally> StationTallies(Instance &instance, const std::vector<PollEntry> &entries) {
    std::set<int> stations;
    for (const PollEntry &entry : entries) {
        if (entry.Usable()) {
            stations.insert(entry.Station());
        }
    }
    std::vector<StationTally> tallies;
    for (int station : stations) {
        StationTally tally;
        tally.station = station;
        tally.address = instance.StationAddress(station);
        GwCounters counters{};
        GwUnitHandle unit = instance.UnitHandle(station);
        if (unit != 0 && instance.Driver().UnitCounters(unit, &counters)) {
            tally.counters = counters;
        }
        tallies.push_back(tally);
    }
    return tallies;
}

// The statistics on standard error and, as JSON, in the plan's file. The
// gateway's counters are taken now, before the instance stops and closes
// its units.
void TellSummary(Instance &instance, const PollPlan &plan, PollSummary *summary) {
    for (const PollEntry &entry : plan.entries) {
        TagTally tally = entry.tally;
        tally.name = entry.name;
        tally.refused = !entry.Usable();
        summary->tags.push_back(tally);
    }
    summary->stations = StationTallies(instance, plan.entries);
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

} // namespace

void StartRound(std::vector<PollEntry> &entries, RoundState *round) {
    round->deadStations.clear();
    for (PollEntry &entry : entries) {
        entry.state = entry.Usable() ? RowState::PENDING : RowState::DONE;
        entry.changed = false;
    }
}

bool SkipIfStationDead(const RoundState &round, PollEntry &entry) {
    if (round.deadStations.count(entry.Station()) == 0) {
        return false;
    }
    entry.state = RowState::SKIPPED;
    entry.changed = false;
    entry.problem = entry.name + ": skipped: station " + StationText(entry.Station()) +
                    " failed with RC_LINK_ERROR earlier in this round; it is tried again next round";
    entry.tally.Count(Outcome::SKIPPED, 0);
    return true;
}

void TakeTransfer(Instance &instance, RoundState &round, PollEntry &entry, const TagReading &reading) {
    const Transfer &transfer = reading.transfer;
    entry.last = transfer;
    entry.hasRead = true;
    entry.state = RowState::DONE;
    entry.changed = false;
    if (transfer.result == RC_OK) {
        entry.changed = entry.hasShown && transfer.values != entry.shown;
        entry.changes += entry.changed ? 1 : 0;
        entry.shown = transfer.values;
        entry.hasShown = true;
        entry.problem.clear();
    } else {
        entry.problem = FailureText(entry, reading.explanation);
    }
    if (transfer.result == RC_LINK_ERROR) {
        round.deadStations.insert(entry.Station());
    }
    TellChange(instance, entry);
    entry.previousResult = transfer.result;
    entry.tally.Count(OutcomeOf(transfer.result), transfer.latencyMs);
}

void PollEntryInRound(Instance &instance, RoundState &round, PollEntry &entry,
                      const std::function<TagReading()> &read) {
    if (!entry.Usable() || SkipIfStationDead(round, entry)) {
        return;
    }
    TakeTransfer(instance, round, entry, read());
}

bool ParsePollEntry(const std::string &text, std::optional<int> valueType, PollEntry *entry, std::string *why) {
    *entry = PollEntry{};
    entry->name = text;
    entry->request.valueType = valueType;
    size_t colon = text.find(':');
    entry->request.text = text.substr(0, colon);
    if (colon == std::string::npos) {
        return true;
    }
    std::string count = text.substr(colon + 1);
    char *end = nullptr;
    long number = count.empty() ? 0 : std::strtol(count.c_str(), &end, 10);
    if (count.empty() || *end != '\0' || number < 1 || number > 100000) {
        *why = "'" + text + "': the block size after ':' must be a whole number of at least 1";
        return false;
    }
    entry->request.count = static_cast<int>(number);
    return true;
}

int RunPollLoop(Session &session, PollPlan &plan) {
    Instance &instance = session.GetInstance();
    InstallStopHandlers();
    // The table owns the terminal from here on; texts go beneath it.
    Format format = ResolveFormat(plan.format, stdout);
    session.Log().Hold(plan.output == nullptr && format == Format::TABLE);
    CheckEntries(instance, plan.entries);
    int worst = EXIT_ALL_GOOD;
    bool anyUsable = false;
    for (const PollEntry &entry : plan.entries) {
        anyUsable = anyUsable || entry.Usable();
        worst = WorseExit(worst, ExitForResult(entry.checkResult));
    }
    if (!anyUsable) {
        session.Log().Hold(false);
        for (const std::string &line : session.Log().Recent()) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        return worst;
    }
    ReadPlan readPlan(UsableTags(plan.entries), plan.reading, CheckerOf(instance));
    if (plan.showPlan) {
        for (const std::string &line : readPlan.Describe()) {
            session.Log().Note(line);
        }
    }
    std::unique_ptr<PollOutput> ownOutput;
    if (plan.output == nullptr) {
        ownOutput = MakePollOutput(format, stdout, session.Log(), plan.title, plan.entries);
    }
    PollOutput *output = plan.output != nullptr ? plan.output : ownOutput.get();
    PollSummary summary;
    auto start = Clock::now();
    {
        StopWatch watch([output](int signals) { output->StopHeard(signals); }, GraceOf(plan),
                        [output] { output->QuitNow(); });
        summary.ending = RunRounds(instance, plan, readPlan, *output, start, &summary.rounds, &worst);
    }
    output->Finish();
    session.Log().Hold(false);
    summary.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    TellSummary(instance, plan, &summary);
    return StopRequested() ? EXIT_ALL_GOOD : worst;
}

} // namespace kelomr
