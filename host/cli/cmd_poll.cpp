/*
 * Runs the poll command: it checks the tag options and fills a PollPlan from the options. It then
 * opens the optional statistics file and the session, and hands all of it to RunPollLoop, whose
 * exit code it returns. Command-line tags are collected before the session opens; tags from a
 * --tags file only after, since collecting them takes the session.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/cli/commands.h"
#include "host/cli/exit_codes.h"
#include "host/cli/named_tags.h"
#include "host/cli/poll_loop.h"
#include "host/cli/tag_list.h"

namespace kelomr {

int RunPoll(const Options &options) {
    PollPlan plan;
    std::string error;
    bool named = !options.tagsFile.empty();
    if (!CheckNamedOptions(options, &error) ||
        (!named && !CollectPollEntries(options, "poll", &plan.entries, &error))) {
        Complain(error);
        return EXIT_USAGE;
    }
    plan.format = options.format;
    plan.showPlan = options.verbose;
    plan.title = "kelomr poll   instance " + std::to_string(options.instance);
    plan.timeoutMs = options.timeout * 10;
    plan.summary = !options.quiet;
    // Opened before the first transfer, so a path that cannot be written
    // fails at once and not after hours of polling.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> stats(nullptr, std::fclose);
    if (!options.statsFile.empty()) {
        stats.reset(std::fopen(options.statsFile.c_str(), "w"));
        if (!stats) {
            Complain("cannot write the statistics file " + options.statsFile + ": " + std::strerror(errno) +
                     "; name a file in a folder you may write to");
            return EXIT_CANT_CREATE;
        }
        plan.statsFile = stats.get();
    }

    int exitCode = EXIT_ALL_GOOD;
    std::unique_ptr<Session> session = Session::Open(options, options.count, &exitCode);
    if (!session) {
        return exitCode;
    }
    if (named && !CollectNamedEntries(*session, options, &plan.entries, &exitCode)) {
        return exitCode;
    }
    return RunPollLoop(*session, plan);
}

} // namespace kelomr
