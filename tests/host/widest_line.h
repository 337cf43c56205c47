// The width of a text on a terminal: its widest line in characters, each
// UTF-8 sequence one column.
#pragma once

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>

inline size_t WidestLine(const std::string &text) {
    size_t widest = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        size_t columns = 0;
        for (char c : line) {
            columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        }
        widest = std::max(widest, columns);
    }
    return widest;
}
