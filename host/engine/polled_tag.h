// A tag the engine polls: as the front end named it, with its interval,
// and as the driver's check found it; a row of the tag file with its type,
// order, scaling, unit, description, deadband and writable flag.
#pragma once

#include <optional>
#include <string>

#include "host/engine/clock.h"
#include "host/engine/item_io.h"
#include "host/engine/tag_addresses.h"

namespace kelomr {

struct WantedTag {
    std::string name; // as the user wrote it: TAG or TAG:N; a tag file's row: its name
    TagRequest request;
    Duration interval = std::chrono::seconds(1);
    // A row of the tag file: its readings carry the typed value.
    std::optional<ResolvedTag> typed = std::nullopt;
};

// TAG or TAG:N (a block of N items, 1 to 100000) as the user wrote it;
// false with the reason. The interval is left as it is.
bool ParseWantedTag(const std::string &text, std::optional<int> valueType, WantedTag *wanted, std::string *why);

struct PolledTag {
    WantedTag wanted;
    Tag tag;
    int checkResult = RC_OK;
    std::string refusal; // why the check refused it

    bool Usable() const { return checkResult == RC_OK; }
    int Station() const { return tag.address.station; }
    const ResolvedTag *Typed() const { return wanted.typed ? &*wanted.typed : nullptr; }
};

} // namespace kelomr
