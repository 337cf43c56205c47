/*
 * Decides whether a write from the broker may go ahead, by matching tag names against the
 * --writable shell patterns.
 */
#include "host/cli/write_guard.h"

#include <fnmatch.h>

namespace kelomr {

bool WriteGuard::Allows(const std::string &name) const {
    for (const std::string &pattern : patterns_) {
        // FNM_CASEFOLD lets letters match in any case, so a pattern D* also allows d100; the first
        // pattern that matches is enough.
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> WriteGuard::Refusal(const std::string &name, const Tag *checked) const {
    const std::string nothing = "; nothing was written";
    if (patterns_.empty()) {
        return "no tag is writable: kelomr mqtt was started without --writable" + nothing;
    }
    if (!Allows(name)) {
        return name + " matches no --writable pattern" + nothing;
    }
    // A block is checked item by item only once the driver's checked tag is given; each item's
    // text must match a pattern on its own.
    for (int index = 0; checked != nullptr && checked->block && index < checked->count; ++index) {
        std::string item = checked->ItemText(index);
        if (!Allows(item)) {
            return "item " + item + " of the block matches no --writable pattern" + nothing;
        }
    }
    return std::nullopt;
}

} // namespace kelomr
