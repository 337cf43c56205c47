// Choosing tags by name: names as written and shell patterns of names.
// '*' and '?' match '/' too, so line1/* takes every tag under line1 however
// deep, as MQTT users expect of a subscription to line1/#; '[...]' is a set
// of characters. Letters match in their own case only, as topics do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelomr {

bool IsNamePattern(std::string_view text);
bool NameMatches(const std::string &pattern, const std::string &name);

// The indices of `names` that one of `wanted` (names or patterns) chooses,
// in the order of `names`, each once. A name or pattern that chooses none
// adds a sentence to `unmatched` with the name it most likely meant.
std::vector<size_t> SelectNames(const std::vector<std::string> &names, const std::vector<std::string> &wanted,
                                std::vector<std::string> *unmatched);

} // namespace kelomr
