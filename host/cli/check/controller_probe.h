// Whether the controller behind a station answers, and who it is: CONTROLLER
// DATA READ (0501) for its model and version, CONTROLLER STATUS READ (0601)
// for its mode and errors, sent through the gateway's C interface, one
// attempt each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/cli/check/gateway_library.h"

namespace kelomr {

struct ControllerStatus {
    uint8_t status = 0; // 00 stopped, 01 running, 80 standby
    uint8_t mode = 0;   // 00 program, 02 monitor, 04 run
    uint16_t fatalErrors = 0;
    uint16_t nonFatalErrors = 0;
    std::string message; // the controller's error message, blanks trimmed
};

struct StationProbe {
    bool opened = false;    // the gateway opened a unit for the address
    bool answered = false;  // 0501 came back from the controller, done or refused
    bool fatalFlag = false; // its answer carried the fatal CPU error flag
    std::string failure;    // why not, in the gateway's or the controller's words
    double roundTripMs = 0; // the shorter of the two exchanges
    std::string model;
    std::string version;
    std::optional<ControllerStatus> status;
    std::string statusFailure; // why 0601 told nothing
    std::optional<GwUnitLink> link;
};

StationProbe ProbeStation(const GatewayLibrary &gateway, const std::string &address, int timeoutMs);

// "program", "monitor", "run", or "mode 0xNN".
std::string ModeName(uint8_t mode);
// "stopped", "running", "standby", or "status 0xNN".
std::string StatusName(uint8_t status);

} // namespace kelomr
