// The tags a polling command works on: those of --file (one a line, blank
// lines and # comments skipped) and those on the command line, each read
// every --interval.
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

} // namespace kelomr
