// The shape of the Sparkplug code's checks: false, with the reason in words.
#pragma once

#include <string>

namespace kelomr::sparkplug {

inline bool Refuse(std::string *why, const std::string &reason) {
    *why = reason;
    return false;
}

} // namespace kelomr::sparkplug
