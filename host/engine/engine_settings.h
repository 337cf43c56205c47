// How an engine works: which driver and station file, how it reads, how many
// workers, and what it is handed (clock, stop, log listener).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "host/engine/clock.h"
#include "host/engine/driver_instance.h"
#include "host/engine/log_listener.h"
#include "host/engine/read_planner.h"
#include "host/engine/stop_token.h"

namespace kelomr {

struct EngineSettings {
    std::string driverPath; // the driver library to load
    std::string folder;     // where the station file lies; empty: the current folder
    int instanceNumber = 1; // kelOMRnn.int
    int timeout = 100;      // receive time-out in units of 10 ms
    PlanSettings reading;
    // 0: one worker for each controller (the stations of one FINS address);
    // N: at most N workers, the controllers dealt among them. 1 reads every
    // station in turn.
    int workers = 0;
    // Each scan class reads this many rounds, then its worker ends.
    std::optional<long> rounds;
    size_t eventCapacity = 4096;
    const Clock *clock = nullptr;  // the system clock when null
    std::optional<StopToken> stop; // heeded as Engine::Stop
    LogListener *log = nullptr;    // the driver's texts and the engine's notices
    int logLevels = LOG_DRIVER;    // the levels the runtime formats at all
    // Explanations of failures add the driver's texts of the transfer: when
    // the log does not show them anyway.
    bool explainWithDriverTexts = false;
    // Why the station file (in `folder`) leaves a station without an address.
    Instance::UnconfiguredCause explainUnconfigured;
    // A station whose transfer failed with RC_LINK_ERROR is set aside until
    // its back-off ends; without, every tag is tried (a read of each tag named).
    bool setAside = true;
};

// Why an engine could not open or start.
struct EngineError {
    enum class Kind {
        NONE,
        DRIVER_UNAVAILABLE, // the library or KelMain is missing
        FOLDER_UNUSABLE,    // the station file's folder cannot be entered
        START_FAILED,       // the driver refused FN_START or its information
    };
    Kind kind = Kind::NONE;
    std::string text;
};

} // namespace kelomr
