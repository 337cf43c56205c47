// What kelomr's commands that publish to a broker (mqtt, sparkplug) share
// around their front ends: no rows on standard output, a warning about a
// password file others may read, and the end of a run that never reached
// its broker.
#pragma once

#include <string>

#include "host/cli/log_view.h"
#include "host/cli/options.h"
#include "host/cli/poll_loop.h"

namespace kelomr {

// Rows go to the broker, not to standard output: the front end takes the
// engine's events itself.
class NoRows : public PollOutput {
  public:
    void BeginRound(int, WallTime) override {}
    void Row(const PollEntry &, WallTime) override {}
    void EndRound() override {}
};

void WarnIfOthersMayRead(LogView &log, const std::string &path);

// A run that ended by itself without ever reaching the broker published
// nothing, and a script must be able to tell: says so with what to check,
// and gives the exit code.
int NeverReached(const Options &options);

} // namespace kelomr
