// Texts measured and cut in terminal columns, and durations told in the unit
// that suits their size.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace kelomr {

// Columns a UTF-8 text takes: one a character (a stray byte counts as one).
size_t DisplayWidth(const std::string &text);

// Exactly `width` columns: padded with spaces, or cut with "~" as its last
// column; a character is never split.
std::string FitColumns(const std::string &text, size_t width);

// Lines of at most `width` columns, broken after a space where one is near.
std::vector<std::string> WrapColumns(const std::string &text, size_t width);

struct TerminalSize {
    size_t columns = 100;
    size_t rows = 40;
};

// The terminal's size when `out` is one; 100 by 40 otherwise.
TerminalSize TerminalSizeOf(std::FILE *out);

// "850 µs", "12.4 ms", "6.15 s": three digits at most in the unit that suits.
std::string DurationText(double milliseconds);

} // namespace kelomr
