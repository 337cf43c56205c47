#include <cstdio>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/session.h"
#include "host/cli/stop_signal.h"
#include "host/engine/read_planner.h"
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

void PrintFailure(const Tag &tag, const TagReading &reading) {
    Complain(FailureHeadline(tag.text, reading.transfer.result));
    for (const std::string &line : reading.explanation) {
        std::fprintf(stderr, "  %s\n", line.c_str());
    }
}

struct CheckedTag {
    Tag tag;
    int result = RC_OK;
    std::string reason;
};

} // namespace

int RunRead(const Options &options) {
    if (options.operands.empty()) {
        Complain("read: name at least one tag, for example kelomr read 01DM00100");
        return EXIT_USAGE;
    }
    int exitCode = EXIT_ALL_GOOD;
    std::unique_ptr<Session> session = Session::Open(options, &exitCode);
    if (!session) {
        return exitCode;
    }
    InstallStopHandlers();
    Instance &instance = session->GetInstance();
    // Every tag is checked before the first exchange, so that neighbours
    // can be read together.
    std::vector<CheckedTag> checked(options.operands.size());
    std::vector<const Tag *> usable;
    for (size_t i = 0; i < checked.size(); ++i) {
        TagRequest request{options.operands[i], options.count.value_or(0), options.valueType};
        checked[i].result = CheckTag(instance, request, &checked[i].tag, &checked[i].reason);
        usable.push_back(checked[i].result == RC_OK ? &checked[i].tag : nullptr);
    }
    ReadPlan plan(usable, {options.maxGap, options.tagByTag}, CheckerOf(instance));
    if (options.verbose) {
        for (const std::string &line : plan.Describe()) {
            session->Log().Note(line);
        }
    }
    PlannedRound round(instance, plan);
    for (size_t i = 0; i < checked.size() && !StopRequested(); ++i) {
        const CheckedTag &tag = checked[i];
        if (tag.result != RC_OK) {
            ReportRefusal(options.operands[i], tag.result, tag.reason);
            exitCode = WorseExit(exitCode, ExitForResult(tag.result));
            continue;
        }
        TagReading reading = round.Read(i);
        if (reading.transfer.result != RC_OK) {
            PrintFailure(tag.tag, reading);
            exitCode = WorseExit(exitCode, ExitForResult(reading.transfer.result));
            continue;
        }
        PrintValues(tag.tag, reading.transfer.values);
    }
    return exitCode;
}

} // namespace kelomr
