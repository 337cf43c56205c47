// A unit: the way to one FINS station, with its frame buffers made once at
// open, its counters, and the command that awaits an answer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "gateway/channel.h"
#include "gateway/fins_frame.h"
#include "gateway/routing_file.h"
#include "gateway/transport.h"
#include "gateway/unit_counters.h"

namespace finsgw {

struct Unit {
    Unit() = default;
    Unit(const Unit &) = delete;
    Unit &operator=(const Unit &) = delete;
    ~Unit();

    std::string name;  // "unit 0.1.0"
    std::string label; // "unit 0.1.0 (127.0.0.1:9600 udp)"
    TransportKind kind = TransportKind::UDP;
    std::string host; // as the route names it
    uint16_t port = 0;
    // This host's FINS address in the routing file the unit was opened
    // with: every command goes out from it, whatever file was read since.
    uint8_t local[3] = {0, 0, 0};
    UnitCounters counters;
    std::unique_ptr<Transport> transport;
    // The transport's: its lock guards every field here that an exchange
    // changes, and it gives the service ids.
    std::shared_ptr<Channel> channel;
    std::array<uint8_t, MAX_FINS_FRAME> sent{};
    std::array<uint8_t, MAX_FINS_FRAME> received{};
    bool awaiting = false; // a command went out and its answer has not been taken
};

// Opens the unit for "NET.NODE.UNIT" by the routing table; nullptr with
// errno and the error text set.
std::shared_ptr<Unit> OpenUnit(const char *stationText);

// The command (length bytes) under the header goes out once no other unit's
// command on the channel awaits its answer, from the unit's own address; a
// header composed without a service id gets the channel's next one.
int32_t SendCommand(Unit &unit, const uint8_t *header, const uint8_t *command, int32_t length);

// Waits for the answer to the command last sent; the response (from MRC on)
// into response, its header into header; the response length or -1.
int32_t ReceiveResponse(Unit &unit, uint8_t *header, uint8_t *response, int32_t capacity, int32_t timeoutMs);

} // namespace finsgw
