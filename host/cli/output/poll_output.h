// The three forms of poll output: CSV lines, JSON lines, and the live table
// that redraws itself in place on a terminal.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/log_view.h"
#include "host/cli/options.h"
#include "host/cli/output/influx_line.h"
#include "host/engine/clock_text.h"
#include "host/engine/typed_value.h"
#include "host/engine/value_codec.h"

namespace kelomr {

struct PollEntry;

class PollOutput {
  public:
    virtual ~PollOutput() = default;
    virtual void BeginRound(int round, WallTime time) = 0;
    virtual void Row(const PollEntry &entry, WallTime time) = 0;
    virtual void EndRound() = 0;
    // No reading came for a while: what changes with time alone (a value's
    // age) may be shown now.
    virtual void Tick() {}
    virtual void Finish() {}
    // Called from the stop watch's thread: tells at once that a stop was
    // heard, and puts the terminal right before the program quits.
    virtual void StopHeard(int signals);
    virtual void QuitNow();
};

// What a row shows of its last reading: whether the tag was read (or
// transferred at all) then, its result in one word (a result code's name,
// or "pending" before its first reading), and why it failed or what is odd
// about its value.
bool ReadNow(const PollEntry &entry);
bool TransferredNow(const PollEntry &entry);
std::string ResultWord(const PollEntry &entry);
std::string ProblemText(const PollEntry &entry);
// "12 s old" when the values shown were read more than two intervals
// before `now`; empty otherwise.
std::string AgeText(const PollEntry &entry, WallTime now);

// A typed value for a person: a text in quotes with escapes, so that no
// byte of it reaches a terminal as a control; numbers and bools plain.
std::string HumanText(const TypedValue &value);

// A tag's item as the tag file's default type for it makes it; nothing for
// a BCD number with a digit above 9.
std::optional<TypedValue> PlainTypedValue(const Value &value);

// The InfluxDB lines of an entry's last reading: its value (a line an item
// for a block) or why it has none.
std::vector<InfluxReading> InfluxReadings(const PollEntry &entry, WallTime time);

// The words for the first and the second Ctrl-C.
std::string StopHeardText(int signals);

// Table when asked, or by default on a terminal; CSV otherwise.
Format ResolveFormat(Format requested, std::FILE *out);

std::unique_ptr<PollOutput> MakePollOutput(Format format, std::FILE *out, const LogView &log, const std::string &title,
                                           const std::vector<PollEntry> &entries);

} // namespace kelomr
