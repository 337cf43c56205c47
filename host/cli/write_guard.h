// Which tags a write from the broker may reach: those that match one of the
// operator's shell patterns (fnmatch, letters in any case, as the driver
// reads tags). A block TAG:N is writable only when every one of its items
// is too, so a pattern for DM 200 to 299 cannot be stretched past word 299
// by a long block.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/engine/item_io.h"

namespace kelomr {

class WriteGuard {
  public:
    explicit WriteGuard(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}

    // The name as written in the topic (TAG or TAG:N).
    bool Allows(const std::string &name) const;
    // Why the tag may not be written, or nothing when it may: by its name
    // alone before the driver checked it (`checked` null), then by each of
    // the checked tag's items.
    std::optional<std::string> Refusal(const std::string &name, const Tag *checked) const;

  private:
    std::vector<std::string> patterns_;
};

} // namespace kelomr
