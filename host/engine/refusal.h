// The shape of kelomr's parsers: false, with the reason in words.
#pragma once

#include <string>

namespace kelomr {

inline bool Refuse(std::string *why, const std::string &reason) {
    *why = reason;
    return false;
}

} // namespace kelomr
