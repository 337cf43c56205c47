// The tags a polling command works on: those of --file (one a line, blank
// lines and # comments skipped) and those on the command line, each read
// every --interval; with --tags, names and patterns of the tag file's rows
// (every row when none is given), each read every interval of its own.
#pragma once

#include <string>
#include <vector>

#include "host/cli/options.h"
#include "host/cli/poll_loop.h"

namespace kelomr {

// False with the reason (naming `command`) when the file cannot be read,
// a line holds more than a tag, an entry is not TAG or TAG:N, or no tag is
// named at all.
bool CollectPollEntries(const Options &options, const std::string &command, std::vector<PollEntry> *entries,
                        std::string *error);

// The rows of --tags the command line and --file name; false with
// *exitCode set after saying why (ChooseNamedTags).
bool CollectNamedEntries(Session &session, const Options &options, std::vector<PollEntry> *entries, int *exitCode);

// The interval of tags without one of their own: --interval, else a second.
std::chrono::milliseconds DefaultInterval(const Options &options, std::chrono::milliseconds otherwise);

} // namespace kelomr
