/*
 * Turns a tag file and the names given on the command line into resolved rows, and reports what is
 * wrong with either. ChooseNamedTags reads the file through the engine and stops on any problem
 * after printing every finding. Otherwise it logs the warnings as alerts and selects rows by name
 * or pattern. CheckNamedOptions refuses options that would compete with the file's own per-row
 * types.
 */
#include "host/cli/named_tags.h"

#include <cstdio>

#include "host/cli/exit_codes.h"
#include "host/cli/session.h"
#include "host/engine/name_pattern.h"

namespace kelomr {

// Shaped as "place: warning: what; fix: fix", with the warning marker only for warnings and the
// fix part only when one is given.
std::string FindingLine(const ConfigFinding &finding) {
    std::string line =
        WhereText(finding) + ": " + (finding.severity == Severity::WARNING ? "warning: " : "") + finding.what;
    return finding.fix.empty() ? line : line + "; fix: " + finding.fix;
}

bool ChooseNamedTags(Engine &engine, LogView &log, const std::string &tagsFile, const std::vector<std::string> &wanted,
                     bool allWhenNone, std::vector<ResolvedTag> *rows, int *exitCode) {
    TagList list = engine.ReadTagList(tagsFile);
    if (HasProblem(list.findings)) {
        // Standard output is flushed first, so anything already printed comes before the findings
        // on stderr.
        std::fflush(stdout);
        size_t problems = 0;
        for (const ConfigFinding &finding : list.findings) {
            std::fprintf(stderr, "%s\n", FindingText(finding).c_str());
            // Every finding is printed, but only PROBLEM findings are counted in the summary.
            problems += finding.severity == Severity::PROBLEM ? 1 : 0;
        }
        Complain(std::to_string(problems) + (problems == 1 ? " problem" : " problems") + " in the tag file " +
                 tagsFile + ": nothing was done; correct the lines above (kelomr check --tags " + tagsFile +
                 " tells the same)");
        *exitCode = EXIT_CONFIG;
        return false;
    }
    // The findings left here did not stop the command; they are logged and the rows are still
    // used.
    for (const ConfigFinding &finding : list.findings) {
        log.Alert(FindingLine(finding));
    }
    std::vector<size_t> chosen;
    if (wanted.empty() && allWhenNone) {
        for (size_t i = 0; i < list.tags.size(); ++i) {
            chosen.push_back(i);
        }
    } else {
        std::vector<std::string> unmatched;
        // SelectNames returns row indices; each name or pattern that chose nothing adds one
        // sentence to unmatched.
        chosen = SelectNames(list.Names(), wanted, &unmatched);
        if (!unmatched.empty()) {
            for (const std::string &sentence : unmatched) {
                // Every unmatched name is reported before failing, not just the first.
                Complain(tagsFile + ": " + sentence);
            }
            *exitCode = EXIT_USAGE;
            return false;
        }
    }
    // rows is replaced only on success; a failure leaves it as the caller passed it.
    rows->clear();
    for (size_t index : chosen) {
        rows->push_back(list.tags[index]);
    }
    return true;
}

bool CheckNamedOptions(const Options &options, std::string *error) {
    // Without --tags there is nothing to conflict with.
    if (options.tagsFile.empty()) {
        return true;
    }
    if (options.valueType) {
        *error = "--type does not go with --tags: the tag file's type column gives each row its type";
        return false;
    }
    if (options.command == Command::READ && options.count) {
        *error = "read --count does not go with --tags: a row's type says how many words it reads";
        return false;
    }
    return true;
}

} // namespace kelomr
