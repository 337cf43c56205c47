// The known name a mistyped one most likely meant, for "did you mean"
// hints: a letter wrong, missing, extra or two swapped count one each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelomr {

// The candidate closest to `word` within `most` edits, the first of equals;
// empty when none is that close.
std::string NearestName(std::string_view word, const std::vector<std::string> &candidates, size_t most);

// The edits a hint may take for a word of this length: 1 for short words up
// to 3 for long ones, so that a hint is not a wild guess.
size_t HintDistance(std::string_view word);

} // namespace kelomr
