#include <cstdio>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/session.h"
#include "host/cli/stop_signal.h"
#include "host/engine/value_format.h"

namespace kelomr {

namespace {

void PrintValues(const Tag &tag, const std::vector<Value> &values) {
    for (size_t i = 0; i < values.size(); ++i) {
        std::string item = tag.ItemText(static_cast<int>(i));
        std::printf("%-12s  %s\n", item.c_str(), FormatHuman(values[i]).c_str());
    }
    std::fflush(stdout);
}

// One tag's outcome, on standard output or standard error; its exit code.
int Tell(const PolledTag &tag, const Reading &reading) {
    if (!tag.Usable()) {
        ReportRefusal(tag.spec.name, tag.checkResult, tag.refusal);
        return ExitForResult(tag.checkResult);
    }
    if (reading.result != RC_OK) {
        ReportFailure(tag.tag.text, reading.result, reading.explanation);
        return ExitForResult(reading.result);
    }
    PrintValues(tag.tag, reading.values);
    return EXIT_ALL_GOOD;
}

} // namespace

// Every station of the tags is read at once, each by its own worker; the
// values are told in the order the tags were named.
int RunRead(const Options &options) {
    if (options.operands.empty()) {
        Complain("read: name at least one tag, for example kelomr read 01DM00100");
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
    std::vector<TagSpec> specs;
    for (const std::string &text : options.operands) {
        specs.push_back({text, {text, options.count.value_or(0), options.valueType}, std::chrono::milliseconds(0)});
    }
    const std::vector<PolledTag> &tags = engine.SetTags(specs);
    EngineError error;
    if (!engine.Start(&error)) {
        Complain(error.text);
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
        while (told < tags.size() && (!tags[told].Usable() || readings[told])) {
            exitCode = WorseExit(exitCode, Tell(tags[told], readings[told].value_or(Reading{})));
            ++told;
        }
        if (StopRequested()) {
            engine.Stop();
        }
        Event event;
        WaitResult waited = engine.WaitEvent(&event, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        if (waited == WaitResult::ENDED) {
            break;
        }
        if (waited == WaitResult::EVENT && event.kind == EventKind::READING) {
            readings[event.reading.tag] = std::move(event.reading);
        }
    }
    engine.Finish();
    return exitCode;
}

} // namespace kelomr
