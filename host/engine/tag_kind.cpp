/*
 * Classifies tags in two ways: from the address text a user writes, by looking at fixed character
 * positions, and from the driver's parsed address, by its format flags, bit and area.
 * ValueTypeForText and ParseValueTypeName give the numeric value type that the host passes with a
 * text. KindOf gives the kind that sets an item's byte width in BlockItemBytes, and ItemTagText
 * uses that width to step the word address through a block's items. Every text position is read
 * through At, which upper-cases the character and reads a position past the end as a blank.
 */
#include "host/engine/tag_kind.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "address/area_names.h"

namespace kelomr {

namespace {

constexpr size_t SUFFIX_POSITION = 9;
constexpr size_t ADDRESS_POSITION = 4;
constexpr size_t ADDRESS_DIGITS = 5;
constexpr int LARGEST_WORD_ADDRESS = 99999;

// A position past the end reads as a blank, so callers can inspect fixed positions of short texts
// without checking the length first.
char At(const std::string &text, size_t position) {
    return position < text.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[position]))) : ' ';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

struct TypeName {
    const char *name;
    int valueType;
};

// Names are looked up before the numeric form; "word" and "plain" both give TYPE_PLAIN.
constexpr std::array<TypeName, 6> TYPE_NAMES = {{
    {"float", TYPE_FLOAT},
    {"long", TYPE_LONG},
    {"bit", TYPE_BIT},
    {"text", TYPE_TEXT},
    {"word", TYPE_PLAIN},
    {"plain", TYPE_PLAIN},
}};

} // namespace

const char *KindName(Kind kind) {
    switch (kind) {
    case Kind::WORD:
        return "word";
    case Kind::BIT:
        return "bit";
    case Kind::TS_STATUS:
        return "timer status";
    case Kind::FLOAT:
        return "float";
    case Kind::BCD:
        return "BCD";
    case Kind::TEXT:
        return "text";
    }
    // Reached only for a value outside the enumerators, which gets the same name as WORD.
    return "word";
}

int ValueTypeForText(const std::string &text) {
    // The suffix sits at position 9, after four leading characters and the five address digits:
    // "01DM00802F" has F there.
    char suffix = At(text, SUFFIX_POSITION);
    switch (suffix) {
    case 'F':
        return TYPE_FLOAT;
    case 'B':
        return TYPE_LONG;
    case 'S':
        return TYPE_TEXT;
    default:
        // Two digits at positions 9 and 10 mark a bit number, as in "01DM0080012"; a single digit,
        // or anything else, means a plain item.
        return IsDigit(suffix) && IsDigit(At(text, SUFFIX_POSITION + 1)) ? TYPE_BIT : TYPE_PLAIN;
    }
}

std::optional<int> ParseValueTypeName(const std::string &name) {
    for (const TypeName &entry : TYPE_NAMES) {
        if (name == entry.name) {
            return entry.valueType;
        }
    }
    // Only a run of 1 to 9 digits counts as a number, which keeps atoi within int: the most is
    // 999999999.
    if (name.empty() || name.size() > 9) {
        return std::nullopt;
    }
    for (char c : name) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
    }
    return std::atoi(name.c_str());
}

Kind KindOf(const TagAddress &address) {
    // The checks run in this order, so a text, float or BCD flag wins over a bit number and over
    // the TS area.
    if (address.areaFlags & FMT_TEXT) {
        return Kind::TEXT;
    }
    if (address.areaFlags & FMT_FLOAT32) {
        return Kind::FLOAT;
    }
    if (address.areaFlags & FMT_BCD32) {
        return Kind::BCD;
    }
    if (address.bit != NO_BIT) {
        return Kind::BIT;
    }
    if ((address.areaFlags & AREA_INDEX_MASK) == AREA_TS) {
        return Kind::TS_STATUS;
    }
    return Kind::WORD;
}

size_t BlockItemBytes(Kind kind) {
    switch (kind) {
    case Kind::FLOAT:
    case Kind::BCD:
        return 4;
    case Kind::TEXT:
        // A text item counts one byte here.
        return 1;
    default:
        return 2;
    }
}

int TextLength(const TagAddress &address) {
    // The length sits in the top byte of the parsed address, above the 24 bits of the word
    // address.
    return static_cast<int>((static_cast<uint32_t>(address.address) >> 24) & 0xFF);
}

std::string ItemTagText(const std::string &text, Kind kind, int index) {
    // Item 0 is the block's own text, unchanged.
    if (index == 0) {
        return text;
    }
    int first = 0;
    // The five-digit word address is read from positions 4 to 8; a non-digit there gives up the
    // rewrite and names the item as the text with "+index".
    for (size_t i = 0; i < ADDRESS_DIGITS; ++i) {
        char c = At(text, ADDRESS_POSITION + i);
        if (!IsDigit(c)) {
            return text + "+" + std::to_string(index);
        }
        first = first * 10 + (c - '0');
    }
    // Four-byte items step two words and all others one: in a float block starting at
    // "01DM00802F", item 2 is "01DM00806F".
    int step = BlockItemBytes(kind) == 4 ? 2 : 1;
    long address = first + static_cast<long>(index) * step;
    // Five digits cannot hold an address past 99999, so the item falls back to the "+index" form.
    if (address > LARGEST_WORD_ADDRESS) {
        return text + "+" + std::to_string(index);
    }
    char digits[24];
    std::snprintf(digits, sizeof digits, "%05ld", address);
    // Everything after the digits, such as a suffix, bit number or length, is kept as written.
    std::string rest =
        text.size() > ADDRESS_POSITION + ADDRESS_DIGITS ? text.substr(ADDRESS_POSITION + ADDRESS_DIGITS) : "";
    return text.substr(0, ADDRESS_POSITION) + digits + rest;
}

} // namespace kelomr
