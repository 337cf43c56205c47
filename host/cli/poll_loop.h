// Polling a list of tags through the engine, as poll, demo and mqtt do: the
// engine reads the stations side by side, and this front end takes its
// events one at a time on its own thread, keeps each tag's row, and hands
// rows to an output as they are read; mqtt's connector takes the events
// itself and passes them on.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/cli/output/poll_output.h"
#include "host/cli/output/poll_stats.h"
#include "host/cli/session.h"
#include "host/engine/engine.h"
#include "host/engine/item_io.h"
#include "host/engine/typed_tag.h"

namespace kelomr {

// Where a tag stands.
enum class RowState {
    PENDING, // not read yet
    DONE,    // read (or refused by the check)
};

struct PollEntry {
    std::string name; // as the user wrote it: TAG or TAG:N; a row of the tag file: its name
    std::string note; // what the tag is, for the table
    TagRequest request;
    Tag tag;
    int checkResult = RC_OK;
    std::string refusal; // why the check refused the tag
    Transfer last;
    bool transferredNow = false; // the last reading made a transfer (not set aside)
    bool setAside = false;       // the last reading found its station set aside
    WallTime downSince{};        // since when it is down
    WallTime nextTry{};          // when it is tried next
    std::vector<Value> shown;    // the last values read successfully
    bool hasShown = false;
    WallTime shownAt{};   // when they were read
    bool hasRead = false; // a transfer was made at least once
    bool changed = false; // by the last reading
    long changes = 0;
    long round = 0; // of the last reading
    int previousResult = RC_OK;
    std::string problem; // the refusal or failure of the last reading in words
    RowState state = RowState::PENDING;
    std::chrono::milliseconds interval{1000};
    // A row of the tag file: its type, unit, description and flags, and the
    // value of its last successful reading as that type.
    std::optional<ResolvedTag> typed;
    std::optional<TypedValue> typedShown;

    bool Usable() const { return checkResult == RC_OK; }
    int Station() const { return tag.address.station; }
    // The address as written: the tag text, or a row's address column.
    const std::string &Address() const { return typed ? typed->row.address : name; }
    std::string Unit() const { return typed ? typed->row.unit : std::string(); }
};

// A row of the tag file as a poll entry: read every interval of its own,
// or `otherwise` where it gives none.
PollEntry EntryOfRow(const ResolvedTag &tag, std::chrono::milliseconds otherwise);

// TAG or TAG:N (a block of N items); false with a reason.
bool ParsePollEntry(const std::string &text, std::optional<int> valueType, PollEntry *entry, std::string *why);

// Takes a reading in: the row's values, result and problem text.
void TakeReading(PollEntry &entry, const Reading &reading);

struct PollPlan {
    std::vector<PollEntry> entries;
    int seconds = 0;      // 0: no time limit
    int timeoutMs = 1000; // one receive time-out: how long a second Ctrl-C waits
    Format format = Format::AUTO;
    std::string title;
    bool summary = false;           // the statistics on standard error at the end
    std::FILE *statsFile = nullptr; // and as JSON here
    bool showPlan = false;          // the read plans as notes in the log
    // After a round of a worker (the demo's writes).
    std::function<void(const RoundEnd &round)> afterRound;
    // A write's result that nobody waited for (the demo's writes).
    std::function<void(const WriteDone &write)> writeDone;
    // A front end that takes the engine's events itself (mqtt's connector):
    // called once the engine has started, it hands each event to `take`
    // (the rows and the log) and returns when the engine has ended.
    std::function<void(const std::function<void(const Event &event)> &take)> drive;
    // Where rows go instead of standard output; the caller owns it.
    PollOutput *output = nullptr;
};

// While no event comes, the output is given a tick this often.
constexpr std::chrono::milliseconds IDLE_SLICE{50};

// Checks the tags, then polls until the engine's rounds are done, the
// plan's time is up or a stop signal. The exit code is 0 after a stop
// signal, else that of the worst result.
int RunPollLoop(Session &session, PollPlan &plan);

} // namespace kelomr
