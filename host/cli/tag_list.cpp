/*
 * Builds the list of entries a polling command reads. CollectPollEntries takes the command-line
 * tags followed by those of --file, parses each one and gives each the default interval.
 * CollectNamedEntries instead resolves the names and patterns against the tag file through
 * ChooseNamedTags. Both stop at the first error.
 */
#include "host/cli/tag_list.h"

#include <fstream>

#include "host/cli/exit_codes.h"
#include "host/cli/named_tags.h"

namespace kelomr {

namespace {

std::string Trimmed(const std::string &line) {
    // Spaces, tabs and the \r of CRLF files are trimmed; a line holding only those gives an empty
    // string.
    size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

// One tag a line; blank lines and # comments are skipped.
bool ReadTagLines(const std::string &path, std::vector<std::string> *tags, std::string *error) {
    std::ifstream file(path);
    if (!file) {
        *error = "cannot read the tag list " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        std::string tag = Trimmed(line);
        if (tag.empty() || tag[0] == '#') {
            continue;
        }
        // Whitespace left inside after trimming means more than one word, as in "D100 D200", and
        // the line is refused rather than split.
        if (tag.find_first_of(" \t") != std::string::npos) {
            *error = path + ":" + std::to_string(number) + ": one tag a line, not '" + tag + "'";
            return false;
        }
        tags->push_back(tag);
    }
    return true;
}

} // namespace

bool CollectPollEntries(const Options &options, const std::string &command, std::vector<PollEntry> *entries,
                        std::string *error) {
    // Command-line tags come first, then those of the file in file order.
    std::vector<std::string> tags = options.operands;
    if (!options.file.empty() && !ReadTagLines(options.file, &tags, error)) {
        return false;
    }
    if (tags.empty()) {
        *error = command + ": name at least one tag, or a file of tags with --file";
        return false;
    }
    for (const std::string &text : tags) {
        PollEntry entry;
        // The first bad entry ends the collection; entries pushed before it stay in *entries.
        if (!ParsePollEntry(text, options.valueType, &entry, error)) {
            return false;
        }
        // Every entry here gets the same interval: --interval, else one second.
        entry.interval = DefaultInterval(options, std::chrono::seconds(1));
        entries->push_back(entry);
    }
    return true;
}

std::chrono::milliseconds DefaultInterval(const Options &options, std::chrono::milliseconds otherwise) {
    return options.intervalMs ? std::chrono::milliseconds(*options.intervalMs) : otherwise;
}

bool CollectNamedEntries(Session &session, const Options &options, std::vector<PollEntry> *entries, int *exitCode) {
    std::vector<std::string> wanted = options.operands;
    std::string error;
    if (!options.file.empty() && !ReadTagLines(options.file, &wanted, &error)) {
        Complain(error);
        *exitCode = EXIT_USAGE;
        return false;
    }
    std::vector<ResolvedTag> rows;
    // ChooseNamedTags says why and sets *exitCode itself when it fails, so nothing more is
    // reported here.
    if (!ChooseNamedTags(session.GetEngine(), session.Log(), options.tagsFile, wanted, true, &rows, exitCode)) {
        return false;
    }
    for (const ResolvedTag &row : rows) {
        entries->push_back(EntryOfRow(row, DefaultInterval(options, std::chrono::seconds(1))));
    }
    return true;
}

} // namespace kelomr
