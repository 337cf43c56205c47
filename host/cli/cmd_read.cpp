/*
 * Runs the read command: one round of transfers for the tags named on the command line or chosen
 * from a --tags file. RunRead registers the tags with the engine, starts it, and then waits for
 * events in 50 ms slices, storing each reading under its tag's index. Each outcome is told once it
 * and every earlier tag are known, and the worst exit code of all tags is returned. Output is a
 * table, either typed rows or one line per item, or InfluxDB lines.
 */
#include <algorithm>
#include <cstdio>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/named_tags.h"
#include "host/cli/output/screen_text.h"
#include "host/cli/poll_loop.h"
#include "host/cli/session.h"
#include "host/cli/stop_signal.h"
#include "host/engine/value_format.h"

namespace kelomr {

namespace {

void PrintValues(const Tag &tag, const std::vector<Value> &values) {
    for (size_t i = 0; i < values.size(); ++i) {
        std::string item = tag.ItemText(static_cast<int>(i));
        // Item i of a block is labelled by the tag in a 12-wide left-justified column, then its
        // value in human form.
        std::printf("%-12s  %s\n", item.c_str(), FormatHuman(values[i]).c_str());
    }
    std::fflush(stdout);
}

// A row of the tag file: its name, its value as its type and its unit.
void PrintTyped(const PolledTag &tag, const Reading &reading, size_t nameWidth) {
    const ResolvedTag &row = *tag.Typed();
    // Names are fitted to the widest wanted name, computed in RunRead, so the values line up in
    // one column.
    std::string line = FitColumns(row.row.name, nameWidth) + "  " + HumanText(*reading.typed);
    if (!row.row.unit.empty()) {
        line += " " + row.row.unit;
    }
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// The reading as InfluxDB lines, for Telegraf's exec input.
void PrintInflux(const PolledTag &tag, const Reading &reading) {
    PollEntry entry;
    entry.name = tag.wanted.name;
    entry.tag = tag.tag;
    entry.typed = tag.wanted.typed;
    // The tag is rebuilt as a PollEntry so the shared Influx formatter can be used, and it is
    // handed the reading before the lines are made.
    TakeReading(entry, reading);
    std::string lines;
    for (const InfluxReading &line : InfluxReadings(entry, reading.time)) {
        lines += InfluxLine(line) + "\n";
    }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
}

// One tag's outcome, on standard output or standard error; its exit code.
int Tell(const PolledTag &tag, const Reading &reading, Format format, size_t nameWidth) {
    if (!tag.Usable()) {
        ReportRefusal(tag.wanted.name, tag.checkResult, tag.refusal);
        return ExitForResult(tag.checkResult);
    }
    // Influx lines are written before the result check, so a failed reading still gives its lines;
    // a success then returns before the table output.
    if (format == Format::INFLUX) {
        PrintInflux(tag, reading);
    }
    if (reading.result != RC_OK) {
        // Typed rows are named by their tag-file name, other tags by the tag's own text.
        ReportFailure(tag.Typed() != nullptr ? tag.wanted.name : tag.tag.text, reading.result, reading.explanation);
        return ExitForResult(reading.result);
    }
    if (format == Format::INFLUX) {
        return EXIT_ALL_GOOD;
    }
    if (reading.typed) {
        PrintTyped(tag, reading, nameWidth);
    } else {
        PrintValues(tag.tag, reading.values);
    }
    return EXIT_ALL_GOOD;
}

bool UsableFormat(const Options &options) {
    if (options.format == Format::CSV || options.format == Format::JSON) {
        Complain("read: --format is table (the default) or influx; poll --count 1 writes CSV and JSON lines");
        return false;
    }
    return true;
}

// The tags named on the command line, or the rows of --tags they choose.
bool ChooseWanted(Session &session, const Options &options, std::vector<WantedTag> *wantedTags, int *exitCode) {
    if (options.tagsFile.empty()) {
        for (const std::string &text : options.operands) {
            WantedTag wanted;
            wanted.name = text;
            // The count is the block length, 0 when --count is absent.
            wanted.request = {text, options.count.value_or(0), options.valueType};
            wanted.interval = std::chrono::milliseconds(0);
            wantedTags->push_back(wanted);
        }
        return true;
    }
    std::vector<ResolvedTag> rows;
    if (!ChooseNamedTags(session.GetEngine(), session.Log(), options.tagsFile, options.operands, true, &rows,
                         exitCode)) {
        return false;
    }
    for (const ResolvedTag &row : rows) {
        // One round, so every row shares one scan class whatever its interval.
        wantedTags->push_back(WantedRow(row, std::chrono::milliseconds(0)));
        wantedTags->back().interval = std::chrono::milliseconds(0);
    }
    return true;
}

} // namespace

// Every station of the tags is read at once, each by its own worker; the
// values are told in the order the tags were named.
int RunRead(const Options &options) {
    std::string error;
    if (!CheckNamedOptions(options, &error)) {
        Complain(error);
        return EXIT_USAGE;
    }
    if (options.operands.empty() && options.tagsFile.empty()) {
        Complain("read: name at least one tag, for example kelomr read 01DM00100");
        return EXIT_USAGE;
    }
    if (!UsableFormat(options)) {
        return EXIT_USAGE;
    }
    int exitCode = EXIT_ALL_GOOD;
    // Each tag named gets its transfer, also after a failure of its station.
    std::unique_ptr<Session> session = Session::Open(options, 1, &exitCode, false);
    if (!session) {
        return exitCode;
    }
    InstallStopHandlers();
    Engine &engine = session->GetEngine();
    std::vector<WantedTag> wantedTags;
    if (!ChooseWanted(*session, options, &wantedTags, &exitCode)) {
        return exitCode;
    }
    // The engine's tag list is kept by reference and indexed in step with readings.
    const std::vector<PolledTag> &tags = engine.SetTags(wantedTags);
    size_t nameWidth = 0;
    for (const WantedTag &wanted : wantedTags) {
        nameWidth = std::max(nameWidth, DisplayWidth(wanted.name));
    }
    EngineError engineError;
    if (!engine.Start(&engineError)) {
        Complain(engineError.text);
        return EXIT_SOFTWARE;
    }
    if (options.verbose) {
        for (const std::string &line : engine.DescribePlans()) {
            session->Log().Note(line);
        }
    }
    std::vector<std::optional<Reading>> readings(tags.size());
    size_t told = 0;
    for (;;) {
        // Unusable tags never get a reading and are told at once; the others wait until theirs is
        // stored, so output keeps the named order. With readings for tags 1 and 2 but not 0,
        // nothing prints until tag 0's arrives, then all three do.
        while (told < tags.size() && (!tags[told].Usable() || readings[told])) {
            exitCode =
                WorseExit(exitCode, Tell(tags[told], readings[told].value_or(Reading{}), options.format, nameWidth));
            ++told;
        }
        // A stop only asks the engine to stop; the loop still runs until WaitEvent reports ENDED.
        if (StopRequested()) {
            engine.Stop();
        }
        Event event;
        // The 50 ms slice bounds how long a stop request goes unnoticed.
        WaitResult waited = engine.WaitEvent(&event, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        if (waited == WaitResult::ENDED) {
            break;
        }
        if (waited == WaitResult::EVENT && event.kind == EventKind::READING) {
            // The reading's tag is the index into tags; a later reading for the same tag replaces
            // the stored one.
            readings[event.reading.tag] = std::move(event.reading);
        }
    }
    engine.Finish();
    return exitCode;
}

} // namespace kelomr
