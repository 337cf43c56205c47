// What every command that talks to controllers starts with: the engine
// opened with the driver the options name, its texts routed to the log
// view, its first instance started in the options' folder; and, at the end,
// the instances stopped and the driver unloaded.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/cli/log_view.h"
#include "host/cli/options.h"
#include "host/engine/driver_library.h"
#include "host/engine/engine.h"
#include "host/engine/result_text.h"

namespace kelomr {

class Session {
  public:
    // Null with *exitCode set, after saying why on standard error. `rounds`:
    // each tag's readings before the engine ends; none: until stopped.
    // `setAside`: a station that fails with RC_LINK_ERROR is not read again
    // until its back-off ends; without, every tag named gets its transfer.
    static std::unique_ptr<Session> Open(const Options &options, std::optional<long> rounds, int *exitCode,
                                         bool setAside = true);

    Engine &GetEngine() { return *engine_; }
    LogView &Log() { return log_; }

  private:
    explicit Session(const Options &options);

    LogView log_; // declared first: it outlives the driver that writes to it
    std::unique_ptr<Engine> engine_;
};

// Loads the driver named by the options, or the default one; 69 and a
// message on failure.
std::unique_ptr<DriverLibrary> LoadDriver(const Options &options, int *exitCode);

// Changes to --dir when given; false with 64 and a message when it cannot.
bool EnterFolder(const Options &options, int *exitCode);
std::string CurrentFolder();

// "kelomr: TEXT" on standard error.
void Complain(const std::string &text);

// One line for a refused tag, and for a failed transfer with the lines that
// explain it.
void ReportRefusal(const std::string &tagText, int result, const std::string &reason);
void ReportFailure(const std::string &tagText, int result, const std::vector<std::string> &explanation);

} // namespace kelomr
