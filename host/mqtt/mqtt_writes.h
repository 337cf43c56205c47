// Writes that arrive from the broker: a value in the syntax of kelomr write
// (several blank-separated for a block), or a JSON number, boolean, string
// or array. Only a tag the guard allows is checked and written; everything
// else is answered with the reason and nothing is sent to a controller.
// With a tag file only its rows marked writable are written, a value as the
// row's type, scaled back to its words. A write does not wait for another's
// result: each comes when its station's worker has carried it out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/engine/engine.h"
#include "host/engine/item_io.h"
#include "host/mqtt/connector_link.h"
#include "host/mqtt/mqtt_result_queue.h"
#include "host/mqtt/mqtt_topics.h"
#include "host/mqtt/station_writes.h"
#include "host/mqtt/write_guard.h"

namespace kelomr {

// {"result": RESULT} with "reason" when there is one, as one line of JSON.
std::string SetResultPayload(const std::string &result, const std::string &reason = "");

// The values of a set message for a checked tag: one, or `count` for a
// block; false with the reason when the message does not fit the tag.
bool ParseSetValues(const Tag &tag, const std::string &payload, std::vector<Value> *values, std::string *why);

class SetDesk {
  public:
    // Writes that may wait for one station at a time: more are refused at
    // once, so that a station that answers slowly holds neither memory nor
    // another station's writes.
    static constexpr size_t WRITES_PER_STATION = StationWrites<std::string>::WRITES_PER_STATION;

    // The engine's polled tags, already checked, are written as they are;
    // others are checked as they come, with `valueType` as poll would.
    // `topics` for the words of a refusal. With `tagsFile`, the engine's
    // tags are that file's rows, and nothing else is written.
    SetDesk(Engine &engine, WriteGuard guard, std::optional<int> valueType, Topics topics, std::string tagsFile = "");

    // Takes one request. Its write is queued on its station's worker and
    // starts as soon as that worker's transfer in hand ends; its result
    // comes with the engine's WRITE_DONE (Done). A request refused at once
    // has the payload of its P/TAG/set/result returned instead.
    std::optional<std::string> Take(const SetMessage &message);
    // The result of a write this desk queued: its tag and payload; nothing
    // for a ticket of someone else's.
    std::optional<SetResult> Done(const WriteDone &done);
    // Writes queued and not done yet.
    size_t Waiting() const { return pending_.Waiting(); }

  private:
    // RC_OK with *tag set from the polled tag of that name, or checked now.
    int Checked(const std::string &name, Tag *tag, std::string *why);
    // A tag by its address text, as the guard allows; a tag file's row.
    std::optional<std::string> TakeAddressed(const SetMessage &message);
    std::optional<std::string> TakeRow(const SetMessage &message);
    // Queued on its station's worker unless that station has no room.
    std::optional<std::string> Queue(const Tag &tag, std::vector<Value> values, const std::string &name);

    Engine &engine_;
    WriteGuard guard_;
    std::optional<int> valueType_;
    Topics topics_;
    std::string tagsFile_;
    StationWrites<std::string> pending_; // the tags written
};

} // namespace kelomr
