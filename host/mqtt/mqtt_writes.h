// Writes that arrive from the broker: a value in the syntax of kelomr write
// (several blank-separated for a block), or a JSON number, boolean, string
// or array. Only a tag the guard allows is checked and written; everything
// else is answered with the reason and nothing is sent to a controller.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/cli/poll_loop.h"
#include "host/engine/item_io.h"
#include "host/mqtt/mqtt_link.h"
#include "host/mqtt/write_guard.h"

namespace kelomr {

// {"result": RESULT} with "reason" when there is one, as one line of JSON.
std::string SetResultPayload(const std::string &result, const std::string &reason = "");

// The values of a set message for a checked tag: one, or `count` for a
// block; false with the reason when the message does not fit the tag.
bool ParseSetValues(const Tag &tag, const std::string &payload, std::vector<Value> *values, std::string *why);

class SetDesk {
  public:
    // `known` are the polled tags, already checked; others are checked as
    // they come, with `valueType` as poll would. `topics` for the words of
    // a refusal.
    SetDesk(Engine &engine, WriteGuard guard, const std::vector<PollEntry> &known, std::optional<int> valueType,
            Topics topics);

    // Carries out one request; the payload for P/TAG/set/result.
    std::string CarryOut(const SetMessage &message);

  private:
    // RC_OK with *tag set from the polled tag of that name, or checked now.
    int Checked(const std::string &name, Tag *tag, std::string *why);

    Engine &engine_;
    WriteGuard guard_;
    const std::vector<PollEntry> &known_;
    std::optional<int> valueType_;
    Topics topics_;
};

} // namespace kelomr
