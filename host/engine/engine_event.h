// What the engine's workers tell the front end: each reading as it is
// made, a station set aside or back, a write's result, and a round's end.
// Events reach the front end's own thread in the order they were made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/call_blocks.h"
#include "host/engine/clock.h"
#include "host/engine/typed_value.h"
#include "host/engine/value_codec.h"

namespace kelomr {

enum class EventKind { READING, STATION_DOWN, STATION_BACK, WRITE_DONE, ROUND_END };

struct Reading {
    size_t tag = 0; // the tag's index among the engine's tags
    long round = 0; // the round of the tag's scan class, from 1
    int result = RC_OK;
    std::vector<Value> values; // on RC_OK only
    // A row of the tag file, on RC_OK: its value as the row's type, in
    // engineering units. Words that make no value of the type (a BCD digit
    // above 9) make the reading RC_ITEM_ERROR, the words named.
    std::optional<TypedValue> typed;
    bool transferred = false; // false: its station was set aside, nothing was sent
    double latencyMs = 0;     // of the transfer that read it
    WallTime time;            // when it was read
    // Why it failed: the controller's end code, the gateway's text, the
    // driver's own texts; for a station set aside, first since when and
    // how long until its next try, then why.
    std::vector<std::string> explanation;
    // Set aside: since when its station is down and when it is tried next.
    WallTime downSince{};
    WallTime nextTry{};
};

struct StationChange {
    int station = 0;
    WallTime since;            // when it went down
    double nextTrySeconds = 0; // down: the back-off before its next try
    double asideSeconds = 0;   // back: how long it was set aside
    std::string reason;        // down: why its transfer failed
};

struct WriteDone {
    uint64_t ticket = 0;
    std::string name; // the tag as the writer named it
    int result = RC_OK;
    bool sent = true; // false: the engine stopped before the write's turn
    double latencyMs = 0;
    std::vector<std::string> explanation;
};

struct RoundEnd {
    int worker = 0;
    double intervalMs = 0; // of the scan class
    long round = 0;
    double roundMs = 0;
};

struct Event {
    EventKind kind = EventKind::READING;
    Reading reading;      // READING
    StationChange change; // STATION_DOWN, STATION_BACK
    WriteDone write;      // WRITE_DONE
    RoundEnd roundEnd;    // ROUND_END
};

} // namespace kelomr
