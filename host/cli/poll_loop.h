// Reading a list of tags round after round, as poll and demo do.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/cli/poll_output.h"
#include "host/cli/poll_stats.h"
#include "host/cli/session.h"
#include "host/engine/item_io.h"
#include "host/engine/read_planner.h"

namespace kelomr {

// Where a tag stands in the round in hand.
enum class RowState {
    PENDING, // not yet read in this round
    DONE,    // read (or refused by the check)
    SKIPPED, // its station failed with RC_LINK_ERROR earlier in this round
};

struct PollEntry {
    std::string name; // as the user wrote it: TAG or TAG:N
    std::string note; // what the tag is, for the table
    TagRequest request;
    Tag tag;
    int checkResult = RC_OK;
    std::string refusal; // why the check refused the tag
    Transfer last;
    std::vector<Value> shown; // the last values read successfully
    bool hasShown = false;
    bool hasRead = false; // a transfer was made at least once
    bool changed = false; // in this round
    long changes = 0;
    int previousResult = RC_OK;
    std::string problem; // the refusal or failure of this round in words
    RowState state = RowState::PENDING;
    TagTally tally;

    bool Usable() const { return checkResult == RC_OK; }
    int Station() const { return tag.address.station; }
};

// TAG or TAG:N (a block of N items); false with a reason.
bool ParsePollEntry(const std::string &text, std::optional<int> valueType, PollEntry *entry, std::string *why);

// What one round has learnt: the stations that failed with RC_LINK_ERROR.
// Their other tags are skipped until the next round, so a controller that is
// down costs one transfer's time-outs per round, not one per tag.
struct RoundState {
    std::set<int> deadStations;
};

// The steps a round takes for each tag, so that any way of reading the tags
// keeps the same bookkeeping: every usable tag pending at the round's start;
// a tag of a dead station skipped; a transfer's result taken in.
void StartRound(std::vector<PollEntry> &entries, RoundState *round);
bool SkipIfStationDead(const RoundState &round, PollEntry &entry);
void TakeTransfer(Instance &instance, RoundState &round, PollEntry &entry, const TagReading &reading);
// Skips the tag or reads it with `read` and takes the result in.
void PollEntryInRound(Instance &instance, RoundState &round, PollEntry &entry, const std::function<TagReading()> &read);

struct PollPlan {
    std::vector<PollEntry> entries;
    int intervalMs = 1000;
    std::optional<int> rounds;
    int seconds = 0;      // 0: no time limit
    int timeoutMs = 1000; // one receive time-out: how long a second Ctrl-C waits
    Format format = Format::AUTO;
    std::string title;
    std::function<void(int round)> beforeRound; // the demo's writes
    bool summary = false;                       // the statistics on standard error at the end
    std::FILE *statsFile = nullptr;             // and as JSON here
    PlanSettings reading;
    bool showPlan = false; // the read plan as notes in the log
    // Work that must not wait for the next round (mqtt's writes): called
    // after every item and, while waiting for the next round, at least every
    // IDLE_SLICE.
    std::function<void()> betweenReads;
    // Where rows go instead of standard output; the caller owns it.
    PollOutput *output = nullptr;
};

constexpr std::chrono::milliseconds IDLE_SLICE{50};

// Checks the tags, then polls until the plan's end or a stop signal. The
// exit code is 0 after a stop signal, else that of the worst result.
int RunPollLoop(Session &session, PollPlan &plan);

} // namespace kelomr
