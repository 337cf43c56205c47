/*
 * Holds constant memory-area tables for two controller series and looks areas up in them. A layout
 * lists regions, each with a word count and a code, and areas. Each area gives its code, its kind
 * (word, bit or flag), the index of the region it uses and up to two segments placing addresses
 * within that region. Several areas point at one region, for example a word area and its bit area,
 * or EM and EM0. Lookups search linearly by code, by name ignoring case, or by text holding either
 * a hex code or a name.
 */
#include "sim/areas.h"

#include <cctype>
#include <cstring>

namespace finsim {
namespace {

constexpr uint32_t EM_WORDS = 32768;

// Timers and counters share area 0x89/0x09 on a CS controller: counters sit
// at 0x8000 upward, stored after the timers.
constexpr Segment TIMERS = {0, 4096, 0};
// Going by the comment above, address 0x8005 of area 0x89 is counter 5 and lies at region word
// 4096 + 5 = 4101 of TIM's 8192 words.
constexpr Segment COUNTERS = {0x8000, 4096, 4096};

// Word and Bits build one segment covering 0 to count at region offset 0. Bit areas get no name,
// so FindAreaByName never returns them.
constexpr AreaInfo Word(uint8_t code, uint8_t region, const char *name, uint32_t count) {
    return {code, AreaKind::WORD, region, name, 1, {{0, count, 0}, {}}};
}
constexpr AreaInfo Bits(uint8_t code, uint8_t region, uint32_t count) {
    return {code, AreaKind::BIT, region, nullptr, 1, {{0, count, 0}, {}}};
}

// The enum order must match CS_REGIONS entry by entry, because an area's region is an index into
// that array. CS_EM0 + n is bank n, from 0 to 12.
enum CsRegion : uint8_t { CS_CIO, CS_WR, CS_HR, CS_AR, CS_DM, CS_TIM, CS_TIMFLAG, CS_EM0 };
// Thirteen banks, matching the thirteen EM entries that follow the first seven regions.
constexpr uint8_t CS_BANKS = 13;

constexpr RegionInfo CS_REGIONS[] = {
    {6144, 0xB0},     {512, 0xB1},      {512, 0xB2},      {960, 0xB3},      {32768, 0x82},
    {8192, 0x89},     {8192, 0x09},     {EM_WORDS, 0xA0}, {EM_WORDS, 0xA1}, {EM_WORDS, 0xA2},
    {EM_WORDS, 0xA3}, {EM_WORDS, 0xA4}, {EM_WORDS, 0xA5}, {EM_WORDS, 0xA6}, {EM_WORDS, 0xA7},
    {EM_WORDS, 0xA8}, {EM_WORDS, 0xA9}, {EM_WORDS, 0xAA}, {EM_WORDS, 0xAB}, {EM_WORDS, 0xAC},
};

// The current EM bank is bank 0: a controller starts with it selected.
constexpr AreaInfo CS_AREAS[] = {
    Word(0xB0, CS_CIO, "CIO", 6144),
    Word(0xB1, CS_WR, "WR", 512),
    Word(0xB2, CS_HR, "HR", 512),
    Word(0xB3, CS_AR, "AR", 960),
    Word(0x82, CS_DM, "DM", 32768),
    {0x89, AreaKind::WORD, CS_TIM, "TIM", 2, {TIMERS, COUNTERS}},
    {0x09, AreaKind::FLAG, CS_TIMFLAG, "TIMFLAG", 2, {TIMERS, COUNTERS}},
    Word(0x98, CS_EM0, "EM", EM_WORDS),
    Word(0xA0, CS_EM0 + 0, "EM0", EM_WORDS),
    Word(0xA1, CS_EM0 + 1, "EM1", EM_WORDS),
    Word(0xA2, CS_EM0 + 2, "EM2", EM_WORDS),
    Word(0xA3, CS_EM0 + 3, "EM3", EM_WORDS),
    Word(0xA4, CS_EM0 + 4, "EM4", EM_WORDS),
    Word(0xA5, CS_EM0 + 5, "EM5", EM_WORDS),
    Word(0xA6, CS_EM0 + 6, "EM6", EM_WORDS),
    Word(0xA7, CS_EM0 + 7, "EM7", EM_WORDS),
    Word(0xA8, CS_EM0 + 8, "EM8", EM_WORDS),
    Word(0xA9, CS_EM0 + 9, "EM9", EM_WORDS),
    Word(0xAA, CS_EM0 + 10, "EMA", EM_WORDS),
    Word(0xAB, CS_EM0 + 11, "EMB", EM_WORDS),
    Word(0xAC, CS_EM0 + 12, "EMC", EM_WORDS),
    Bits(0x30, CS_CIO, 6144),
    Bits(0x31, CS_WR, 512),
    Bits(0x32, CS_HR, 512),
    Bits(0x33, CS_AR, 960),
    Bits(0x02, CS_DM, 32768),
    Bits(0x0A, CS_EM0, EM_WORDS),
    Bits(0x20, CS_EM0 + 0, EM_WORDS),
    Bits(0x21, CS_EM0 + 1, EM_WORDS),
    Bits(0x22, CS_EM0 + 2, EM_WORDS),
    Bits(0x23, CS_EM0 + 3, EM_WORDS),
    Bits(0x24, CS_EM0 + 4, EM_WORDS),
    Bits(0x25, CS_EM0 + 5, EM_WORDS),
    Bits(0x26, CS_EM0 + 6, EM_WORDS),
    Bits(0x27, CS_EM0 + 7, EM_WORDS),
    Bits(0x28, CS_EM0 + 8, EM_WORDS),
    Bits(0x29, CS_EM0 + 9, EM_WORDS),
    Bits(0x2A, CS_EM0 + 10, EM_WORDS),
    Bits(0x2B, CS_EM0 + 11, EM_WORDS),
    Bits(0x2C, CS_EM0 + 12, EM_WORDS),
};

// CV mode: LR, HR and AR are word ranges inside CIO (1000-1063, 1064-1163,
// 1164-1191), reached through area 0x80 like the rest of it.
enum ClassicRegion : uint8_t { CV_CIO, CV_DM, CV_TIM, CV_TIMFLAG, CV_EM0 };
// Eight banks, matching the eight EM entries after the first four classic regions.
constexpr uint8_t CLASSIC_BANKS = 8;

constexpr RegionInfo CLASSIC_REGIONS[] = {
    {2556, 0x80},     {32768, 0x82},    {2048, 0x81},     {2048, 0x01},     {EM_WORDS, 0x90}, {EM_WORDS, 0x91},
    {EM_WORDS, 0x92}, {EM_WORDS, 0x93}, {EM_WORDS, 0x94}, {EM_WORDS, 0x95}, {EM_WORDS, 0x96}, {EM_WORDS, 0x97},
};

// Here TIMFLAG has one segment of 2048 addresses, whereas the CS tables split timers and counters
// into two segments.
constexpr AreaInfo CLASSIC_AREAS[] = {
    Word(0x80, CV_CIO, "CIO", 2556),         Word(0x82, CV_DM, "DM", 32768),
    Word(0x81, CV_TIM, "TIM", 2048),         {0x01, AreaKind::FLAG, CV_TIMFLAG, "TIMFLAG", 1, {{0, 2048, 0}, {}}},
    Word(0x98, CV_EM0, "EM", EM_WORDS),      Word(0x90, CV_EM0 + 0, "EM0", EM_WORDS),
    Word(0x91, CV_EM0 + 1, "EM1", EM_WORDS), Word(0x92, CV_EM0 + 2, "EM2", EM_WORDS),
    Word(0x93, CV_EM0 + 3, "EM3", EM_WORDS), Word(0x94, CV_EM0 + 4, "EM4", EM_WORDS),
    Word(0x95, CV_EM0 + 5, "EM5", EM_WORDS), Word(0x96, CV_EM0 + 6, "EM6", EM_WORDS),
    Word(0x97, CV_EM0 + 7, "EM7", EM_WORDS), Bits(0x00, CV_CIO, 2556),
};

// The counts come from sizeof, so they follow the arrays whenever an entry is added or removed.
constexpr SeriesLayout CS_LAYOUT = {CS_REGIONS,    sizeof CS_REGIONS / sizeof CS_REGIONS[0],
                                    CS_AREAS,      sizeof CS_AREAS / sizeof CS_AREAS[0],
                                    "CS1H-CPU67H", "V4.0",
                                    CS_BANKS};
constexpr SeriesLayout CLASSIC_LAYOUT = {CLASSIC_REGIONS,    sizeof CLASSIC_REGIONS / sizeof CLASSIC_REGIONS[0],
                                         CLASSIC_AREAS,      sizeof CLASSIC_AREAS / sizeof CLASSIC_AREAS[0],
                                         "CV1000-CPU01-EV1", "V2.0",
                                         CLASSIC_BANKS};

// Compares the upper-cased text with the stored name, which is already upper case, so "em0"
// matches "EM0". The length is checked first, so "EM" does not match "EM0".
bool SameName(const char *name, const char *text, size_t length) {
    if (std::strlen(name) != length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) != name[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

// Any series other than CS gets the classic layout.
const SeriesLayout &LayoutOf(Series series) {
    return series == Series::CS ? CS_LAYOUT : CLASSIC_LAYOUT;
}

// The first entry with the code wins, and a code the layout does not list gives nullptr. For
// example, 0xB0 is found only in the CS layout.
const AreaInfo *FindArea(const SeriesLayout &layout, uint8_t code) {
    for (size_t i = 0; i < layout.areaCount; ++i) {
        if (layout.areas[i].code == code) {
            return &layout.areas[i];
        }
    }
    return nullptr;
}

const AreaInfo *FindAreaByName(const SeriesLayout &layout, const char *name, size_t length) {
    for (size_t i = 0; i < layout.areaCount; ++i) {
        if (layout.areas[i].name != nullptr && SameName(layout.areas[i].name, name, length)) {
            return &layout.areas[i];
        }
    }
    return nullptr;
}

const AreaInfo *FindAreaByText(const SeriesLayout &layout, const std::string &text) {
    // A "0x" prefix followed by one or two hex digits is taken as a code, so "0x82" finds DM. "0x"
    // alone is too short and falls to the name search, while "0x123" or "0xZZ" gives nullptr.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (text.size() > 4 || text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos) {
            return nullptr;
        }
        return FindArea(layout, static_cast<uint8_t>(std::stoul(text.substr(2), nullptr, 16)));
    }
    return FindAreaByName(layout, text.data(), text.size());
}

} // namespace finsim
