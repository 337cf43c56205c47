// Keywords of files and values (type names, yes/no, true/false) read with
// letters in any case; only ASCII letters fold, as the keywords are ASCII.
#pragma once

#include <string>
#include <string_view>

namespace kelomr {

inline std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char &c : lower) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return lower;
}

} // namespace kelomr
