// A tag the engine polls: as the front end named it, with its interval,
// and as the driver's check found it.
#pragma once

#include <optional>
#include <string>

#include "host/engine/clock.h"
#include "host/engine/item_io.h"

namespace kelomr {

struct TagSpec {
    std::string name; // as the user wrote it: TAG or TAG:N
    TagRequest request;
    Duration interval = std::chrono::seconds(1);
};

// TAG or TAG:N (a block of N items, 1 to 100000) as the user wrote it;
// false with the reason. The interval is left as it is.
bool ParseTagSpec(const std::string &text, std::optional<int> valueType, TagSpec *spec, std::string *why);

struct PolledTag {
    TagSpec spec;
    Tag tag;
    int checkResult = RC_OK;
    std::string refusal; // why the check refused it

    bool Usable() const { return checkResult == RC_OK; }
    int Station() const { return tag.address.station; }
};

} // namespace kelomr
