/*
 * Measures UTF-8 text in terminal columns by counting the bytes that start a character, so each
 * character counts as one column and continuation bytes count as none. Padding, cutting and
 * wrapping all build on that count and never split a character. It also formats durations in a
 * fitting unit and reads the terminal's size.
 */
#include "host/cli/output/screen_text.h"

#include <sys/ioctl.h>

#include <cstdio>

namespace kelomr {

namespace {

// Continuation bytes have the top bits 10; every other byte, ASCII or lead, starts a character.
bool StartsCharacter(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// The byte length of the first `columns` characters of `text`.
size_t BytesOfColumns(const std::string &text, size_t columns) {
    // Returns the index of the (columns+1)-th character start, so the bytes before it hold exactly
    // `columns` characters: "aµb" with 2 gives 3, since µ is two bytes; with fewer characters, the
    // whole length.
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (StartsCharacter(text[i]) && seen++ == columns) {
            return i;
        }
    }
    return text.size();
}

struct DurationUnit {
    double fromMs; // the unit in milliseconds
    const char *name;
};

constexpr DurationUnit UNITS[] = {{0.001, "µs"}, {1, "ms"}, {1000, "s"}};

} // namespace

size_t DisplayWidth(const std::string &text) {
    size_t width = 0;
    for (char c : text) {
        width += StartsCharacter(c) ? 1 : 0;
    }
    return width;
}

std::string FitColumns(const std::string &text, size_t width) {
    size_t columns = DisplayWidth(text);
    if (columns <= width) {
        return text + std::string(width - columns, ' ');
    }
    // Keeps width-1 characters and adds "~", e.g. "pressure" at width 5 gives "pres~"; width 0
    // gives an empty text.
    return width == 0 ? "" : text.substr(0, BytesOfColumns(text, width - 1)) + "~";
}

// With width 0 the whole text comes back as one line; a kept space stays at the end of its line.
std::vector<std::string> WrapColumns(const std::string &text, size_t width) {
    std::vector<std::string> lines;
    std::string rest = text;
    while (width > 0 && DisplayWidth(rest) > width) {
        size_t cut = BytesOfColumns(rest, width);
        // rfind from `cut` finds a space at or before the hard cut; e.g. at width 30 a break at a
        // space needs at least 20 columns before it, otherwise the line is cut at 30 columns.
        size_t space = rest.rfind(' ', cut);
        // A break at a space when it does not waste more than a third.
        if (space != std::string::npos && space > 0 && DisplayWidth(rest.substr(0, space)) >= width * 2 / 3) {
            cut = space + 1;
        }
        lines.push_back(rest.substr(0, cut));
        rest = rest.substr(cut);
    }
    lines.push_back(rest);
    return lines;
}

// Picks the largest unit not above the value: 0.85 gives 850 µs, 12.4 gives "12.4 ms" (one
// decimal), 6150 gives "6.15 s" (two decimals); values under 0.001 stay in µs.
std::string DurationText(double milliseconds) {
    const DurationUnit *unit = &UNITS[0];
    for (const DurationUnit &candidate : UNITS) {
        if (milliseconds >= candidate.fromMs) {
            unit = &candidate;
        }
    }
    double amount = milliseconds / unit->fromMs;
    // Whole microseconds; elsewhere three significant digits.
    int decimals = unit == &UNITS[0] || amount >= 100 ? 0 : amount >= 10 ? 1 : 2;
    char text[48];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, amount, unit->name);
    return text;
}

} // namespace kelomr

namespace kelomr {

// Keeps the defaults when the ioctl fails, as when `out` is not a terminal, or when it reports 20
// columns or fewer, or 8 rows or fewer.
TerminalSize TerminalSizeOf(std::FILE *out) {
    TerminalSize size;
    winsize window{};
    if (ioctl(fileno(out), TIOCGWINSZ, &window) == 0) {
        size.columns = window.ws_col > 20 ? window.ws_col : size.columns;
        size.rows = window.ws_row > 8 ? window.ws_row : size.rows;
    }
    return size;
}

} // namespace kelomr
